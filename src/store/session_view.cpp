/*
 * Turns stored messages into ViewItems in order. ViewBuilder::add appends items for user and
 * assistant messages; for a tool message it fills in the tool item made earlier, found through
 * callItem_, so a result must come after the assistant message that made its call. viewItems runs
 * a fresh builder over a whole history.
 */
#include "store/session_view.h"

#include "base/trim.h"
#include "store/session_call_summary.h"
#include "catalog/catalog.h"

namespace varnix {

namespace {

ViewItem item(std::string type, std::string text) {
  ViewItem v;
  v.Type = std::move(type);
  v.Text = std::move(text);
  return v;
}

}  // namespace

nlohmann::ordered_json toJson(const ViewItem& item) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!item.Type.empty()) j["type"] = item.Type;
  if (item.Turn != 0) j["turn"] = item.Turn;
  if (!item.Name.empty()) j["name"] = item.Name;
  if (!item.Text.empty()) j["text"] = item.Text;
  if (!item.Images.empty()) j["images"] = item.Images;
  if (!item.Label.empty()) j["label"] = item.Label;
  if (!item.Summary.empty()) j["summary"] = item.Summary;
  if (!item.Args.empty()) j["args"] = item.Args;
  if (!item.Result.empty()) j["result"] = item.Result;
  if (item.Failed) j["failed"] = true;
  if (item.Seconds != 0) j["seconds"] = item.Seconds;
  return j;
}

void ViewBuilder::add(const Message& m) {
  if (m.Role == "user") {
    if (m.Auto) {
      // A continuation gets a fixed text and no turn, so turn_ counts only the user's own
      // messages: the first user message is turn 1.
      items_.push_back(item("auto", std::string(kAutoItemText)));
    } else {
      ViewItem& user = items_.emplace_back(item("user", m.Content));
      user.Turn = ++turn_;
      user.Images = m.Images;
    }
  } else if (m.Role == "assistant") {
    // A blank thought or blank content adds no item, so a message with only tool calls yields only
    // tool items.
    if (!trimSpace(m.Thought).empty()) {
      items_.emplace_back(item("thought", m.Thought)).Seconds = m.ThoughtSec;
    }
    if (!trimSpace(m.Content).empty()) items_.push_back(item("text", m.Content));
    for (const ToolCall& call : m.ToolCalls) {
      // The index is taken before emplace_back, so it is the new item's position; an index stays
      // valid as items_ grows, where a reference would not. A repeated call id points at the later
      // item.
      callItem_[call.ID] = items_.size();
      ViewItem& tool = items_.emplace_back(item("tool", ""));
      tool.Name = call.Function.Name;
      tool.Label = toolLabel(call.Function.Name);
      tool.Summary = summarize(call.Function.Arguments);
      tool.Args = call.Function.Arguments;
    }
  } else if (m.Role == "tool") {
    auto found = callItem_.find(m.ToolCallID);
    // A result whose call was never seen is dropped.
    if (found == callItem_.end()) return;
    ViewItem& tool = items_[found->second];
    tool.Result = m.Content;
    tool.Images = m.Images;
    tool.Failed = m.Failed;
  }
}

std::vector<ViewItem> viewItems(const std::vector<Message>& messages) {
  ViewBuilder view;
  for (const Message& m : messages) view.add(m);
  // The builder is a temporary here, so its items are moved out instead of copied.
  return std::move(view).take();
}

}  // namespace varnix
