/*
 * Estimates how many bytes messages and tool definitions add to a request, without a tokenizer, so
 * budgets can be checked before sending.
 */
#include "agent/message_size.h"

#include <nlohmann/json.hpp>

namespace varnix {

int64_t messageSize(const Message& m) {
  int64_t size = static_cast<int64_t>(m.Content.size() + m.Note.size()) +
                 kPictureSize * static_cast<int64_t>(m.Images.size()) + kMessageOverhead;
  for (const ToolCall& call : m.ToolCalls) {
    size += static_cast<int64_t>(call.Function.Name.size() + call.Function.Arguments.size()) + kToolCallOverhead;
  }
  return size;
}

int64_t messagesSize(const std::vector<Message>& messages) {
  int64_t size = 0;
  for (const Message& m : messages) size += messageSize(m);
  return size;
}

int64_t defsSize(const std::vector<ToolDef>& defs) {
  if (defs.empty()) return 0;
  auto list = nlohmann::ordered_json::array();
  // ordered_json keeps the key order toJson gives, and replace turns invalid UTF-8 into a
  // replacement character instead of throwing, so measuring never fails.
  for (const ToolDef& d : defs) list.push_back(toJson(d));
  // Measured the way the client writes the list into the request.
  return static_cast<int64_t>(list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).size());
}

}  // namespace varnix
