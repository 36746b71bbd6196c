/*
 * Writes the history between the end of the previous summary and the cut as labelled plain text
 * for the summariser. Each piece is cut to a fixed limit, and tool results are cut to a share of
 * the room. If the whole is still too long, only a head and a tail are kept. Compact calls it with
 * History's cut and budget.
 */
#include "agent/compact_material.h"

#include <algorithm>
#include <unordered_map>

#include "base/utf8.h"

namespace varnix {

namespace {
constexpr size_t kAssistantLimit = 2000;
constexpr size_t kArgumentsLimit = 600;
constexpr size_t kUserLimit = 4000;
constexpr size_t kDefaultResultLimit = 4000;
constexpr int64_t kMinResultLimit = 600;
constexpr int64_t kMaxResultLimit = 8000;
// Room of the summariser's own instructions and answer.
constexpr int64_t kRoomReserve = 3000;
}  // namespace

size_t toolResultLimit(int64_t room, size_t toolResults) {
  if (room < 1 || toolResults == 0) return kDefaultResultLimit;
  // Example: room 20000 with 4 results gives (120000 − 18000) / 10 / 4 = 2550 bytes each. A room
  // of 3000 or less makes the share negative, and the clamp raises it to 600.
  const int64_t share = (6 * room - 18000) / 10 / static_cast<int64_t>(toolResults);
  return static_cast<size_t>(std::clamp(share, kMinResultLimit, kMaxResultLimit));
}

CompactMaterial compactMaterial(const std::vector<Message>& messages, size_t upTo, size_t cut,
                                std::string_view oldSummary, int64_t room) {
  cut = std::min(cut, messages.size());
  CompactMaterial out;
  std::string& text = out.text;
  if (!oldSummary.empty()) {
    text.append("Bisherige Zusammenfassung:\n").append(oldSummary).append("\n\n");
  }

  size_t toolResults = 0;
  for (size_t i = upTo; i < cut; ++i) toolResults += messages[i].Role == "tool" ? 1 : 0;
  const size_t resultLimit = toolResultLimit(room, toolResults);

  // Maps call IDs to tool names so that each result is labelled with its tool. A result whose call
  // lies before upTo finds no entry and gets an empty name.
  std::unordered_map<std::string, std::string> toolOfCall;
  for (size_t i = upTo; i < cut; ++i) {
    const Message& m = messages[i];
    if (m.Role == "assistant") {
      if (!m.Content.empty()) text.append("KI: ").append(cutEnd(m.Content, kAssistantLimit)).append("\n");
      for (const ToolCall& call : m.ToolCalls) {
        toolOfCall[call.ID] = call.Function.Name;
        text.append("KI ruft ")
            .append(call.Function.Name)
            .append(" auf: ")
            .append(cutEnd(call.Function.Arguments, kArgumentsLimit))
            .append("\n");
      }
    } else if (m.Role == "tool") {
      auto name = toolOfCall.find(m.ToolCallID);
      text.append("ERGEBNIS von ").append(name == toolOfCall.end() ? std::string() : name->second);
      if (m.Content.size() > resultLimit) text.append(" (vollständig angekommen, nur hier für dich gekürzt)");
      text.append(": ").append(cutEnd(m.Content, resultLimit)).append("\n\n");
    } else if (m.Role == "user" && !m.Auto) {
      text.append("NUTZER: ").append(cutEnd(m.Content, kUserLimit)).append("\n\n");
      // Each later user message overwrites this, so the last one in the part remains, uncut.
      out.lastUser = m.Content;
    }
  }

  if (room > 0 && static_cast<int64_t>(text.size()) > room - kRoomReserve) {
    // With room 12000 the limit is 9000: a head of 3000 and a tail of 6000 bytes.
    const auto head = static_cast<size_t>((room - kRoomReserve) / 3);
    const auto tail = static_cast<size_t>((2 * room - 2 * kRoomReserve) / 3);
    text = joinHeadTail(text, head, tail, kMiddleOmittedMark);
  }
  return out;
}

}  // namespace varnix
