/*
 * Builds the message list a chat request sends. `wireMessages` copies the conversation and moves
 * tool pictures into user messages with `toolPics`. It then clears the application fields and
 * folds notes into the content. Last, `withImages` turns each message into JSON, with image parts
 * for the newest pictures only.
 */
#include "model/wire.h"

#include "base/trim.h"

namespace varnix {

namespace {

Message toolPicturesMessage(std::vector<std::string> pictures) {
  Message m;
  m.Role = "user";
  m.Content = kToolPicturesText;
  m.Images = std::move(pictures);
  return m;
}

}  // namespace

// Pictures from a run of tool messages are gathered into one user message, placed before the next
// message that is not a tool message or at the end. For example, tool (2 pictures), tool (1
// picture), assistant gives tool, tool, user (3 pictures), assistant.
std::vector<Message> toolPics(std::vector<Message> messages) {
  std::vector<Message> out;
  out.reserve(messages.size() + 1);
  std::vector<std::string> collected;
  for (Message& m : messages) {
    if (m.Role == "tool") {
      for (auto& pic : m.Images) collected.push_back(std::move(pic));
      m.Images.clear();
    } else if (!collected.empty()) {
      out.push_back(toolPicturesMessage(std::move(collected)));
      collected.clear();
    }
    out.push_back(std::move(m));
  }
  if (!collected.empty()) out.push_back(toolPicturesMessage(std::move(collected)));
  return out;
}

nlohmann::ordered_json withImages(std::vector<Message> messages) {
  std::vector<nlohmann::ordered_json> wire(messages.size());
  size_t allowance = kPictureAllowance;
  // The walk goes newest first, so the allowance is spent on the latest pictures. With 3 pictures
  // in the newest message and 2 in an older one, the older message keeps its first picture and
  // gets the note.
  for (size_t i = messages.size(); i-- > 0;) {
    Message& m = messages[i];
    std::vector<std::string> pictures = std::move(m.Images);
    m.Images.clear();
    if (!pictures.empty() && allowance < pictures.size()) {
      m.Content = std::string(trimSpace(m.Content + std::string(kOlderPicturesNote)));
      // The subtraction below cannot go under zero, because pictures never holds more than the
      // allowance here.
      pictures.resize(allowance);
    }
    allowance -= pictures.size();
    nlohmann::ordered_json j = toJson(m);
    if (!pictures.empty()) {
      auto parts = nlohmann::ordered_json::array();
      for (auto& pic : pictures) {
        parts.push_back({{"type", "image_url"}, {"image_url", {{"url", std::move(pic)}}}});
      }
      // The text part follows the images and is left out when the content is blank.
      if (!trimSpace(m.Content).empty()) parts.push_back({{"type", "text"}, {"text", m.Content}});
      j["content"] = std::move(parts);
    }
    wire[i] = std::move(j);
  }
  auto out = nlohmann::ordered_json::array();
  for (auto& j : wire) out.push_back(std::move(j));
  return out;
}

nlohmann::ordered_json wireMessages(const std::vector<Message>& messages) {
  // The caller's messages stay as they are; only the copy is cleared and changed.
  std::vector<Message> copy = toolPics(messages);
  for (Message& m : copy) {
    m.Thought.clear();
    m.ThoughtSec = 0;
    m.Auto = false;
    m.Failed = false;
    if (!m.Note.empty()) {
      m.Content = "[Hinweis der App: " + m.Note + "]\n\n" + m.Content;
      m.Note.clear();
    }
  }
  return withImages(std::move(copy));
}

}  // namespace varnix
