/*
 * Makes a loaded message list sendable in one forward pass, moving messages out of the by-value
 * input into the output. System messages are skipped, and messages without tool calls pass through
 * unchanged. Each message with tool calls has arguments that are not JSON set to "{}", keeps the
 * run of tool messages right after it, then gains a placeholder answer for every call that run
 * left unanswered.
 */
#include "agent/history_repair.h"

#include <nlohmann/json.hpp>
#include <unordered_set>

namespace varnix {

std::vector<Message> repairHistory(std::vector<Message> messages) {
  std::vector<Message> out;
  out.reserve(messages.size());
  // `i` is advanced inside the body, because a message with tool calls also consumes the tool
  // messages that follow it.
  for (size_t i = 0; i < messages.size();) {
    Message& m = messages[i];
    if (m.Role == "system") {
      ++i;
      continue;
    }
    if (m.ToolCalls.empty()) {
      out.push_back(std::move(m));
      ++i;
      continue;
    }
    for (ToolCall& call : m.ToolCalls) {
      if (!nlohmann::json::accept(call.Function.Arguments)) call.Function.Arguments = "{}";
    }
    // The calls are copied before `m` is moved, since a moved-from message's calls cannot be
    // relied on.
    std::vector<ToolCall> calls = m.ToolCalls;
    out.push_back(std::move(m));
    ++i;

    std::unordered_set<std::string> answered;
    // Only the unbroken run of tool messages directly after the call counts as answering it; a
    // tool message found elsewhere takes the no-calls branch and is kept as it is.
    for (; i < messages.size() && messages[i].Role == "tool"; ++i) {
      answered.insert(messages[i].ToolCallID);
      out.push_back(std::move(messages[i]));
    }
    // Placeholders follow the real answers in call order: calls a, b, c with only b answered give
    // b, then a, then c.
    for (const ToolCall& call : calls) {
      if (answered.contains(call.ID)) continue;
      Message answer;
      answer.Role = "tool";
      answer.ToolCallID = call.ID;
      answer.Content = std::string(kUnansweredCallText);
      out.push_back(std::move(answer));
    }
  }
  return out;
}

}  // namespace varnix
