#pragma once
// The agent's visible plan: a list of short steps with a status.
#include <string>
#include <vector>

#include "base/json.h"

namespace varnix {

struct PlanItem {
  std::string Text;
  // "offen", "aktiv" or "fertig".
  std::string Status;
  bool operator==(const PlanItem&) const = default;
};

nlohmann::ordered_json toJson(const PlanItem& item);
// Reads "text" and "status" (names matched without regard to case); a member
// of the wrong type fails.
Result<PlanItem> planItemFromJson(const json& j);
Result<std::vector<PlanItem>> planFromJson(const json& list);

// At most 40 non-empty steps, each one line of at most 200 bytes; statuses
// mapped onto the three known ones.
std::vector<PlanItem> cleanPlan(const std::vector<PlanItem>& items);

}  // namespace varnix
