/*
 * Walks the history newest message first, and within each message the last tool call first. It
 * returns the cleaned plan of the first update_plan call whose arguments hold an array "items"
 * that planFromJson accepts. Calls that fail any of these checks are skipped, so an older valid
 * call wins over a newer broken one.
 */
#include "store/session_plan.h"

#include <ranges>

namespace varnix {

std::vector<PlanItem> lastPlan(const std::vector<Message>& messages) {
  for (const Message& m : std::views::reverse(messages)) {
    for (const ToolCall& call : std::views::reverse(m.ToolCalls)) {
      if (call.Function.Name != "update_plan") continue;
      const json args = json::parse(call.Function.Arguments, nullptr, false);
      const json* items = findMember(args, "items");
      if (items == nullptr || !items->is_array()) continue;
      auto plan = planFromJson(*items);
      if (!plan) continue;
      return cleanPlan(*plan);
    }
  }
  return {};
}

}  // namespace varnix
