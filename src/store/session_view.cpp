#include "store/session_view.h"

#include <unordered_map>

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

bool failedResult(std::string_view result) {
  if (result.starts_with("FEHLER:")) return true;
  return result.starts_with("Exit-Code: ") && !result.starts_with("Exit-Code: 0\n");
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

std::vector<ViewItem> viewItems(const std::vector<Message>& messages) {
  std::vector<ViewItem> items;
  items.reserve(messages.size());
  std::unordered_map<std::string_view, size_t> callItem;
  int64_t turn = 0;
  for (const Message& m : messages) {
    if (m.Role == "user") {
      if (m.Auto) {
        items.push_back(item("auto", std::string(kAutoItemText)));
      } else {
        ViewItem& user = items.emplace_back(item("user", m.Content));
        user.Turn = ++turn;
        user.Images = m.Images;
      }
    } else if (m.Role == "assistant") {
      if (!trimSpace(m.Thought).empty()) {
        items.emplace_back(item("thought", m.Thought)).Seconds = m.ThoughtSec;
      }
      if (!trimSpace(m.Content).empty()) items.push_back(item("text", m.Content));
      for (const ToolCall& call : m.ToolCalls) {
        callItem[call.ID] = items.size();
        ViewItem& tool = items.emplace_back(item("tool", ""));
        tool.Name = call.Function.Name;
        tool.Label = toolLabel(call.Function.Name);
        tool.Summary = summarize(call.Function.Arguments);
        tool.Args = call.Function.Arguments;
      }
    } else if (m.Role == "tool") {
      auto found = callItem.find(m.ToolCallID);
      if (found == callItem.end()) continue;
      ViewItem& tool = items[found->second];
      tool.Result = m.Content;
      tool.Images = m.Images;
      tool.Failed = failedResult(m.Content);
    }
  }
  return items;
}

}  // namespace varnix
