#pragma once
// The plan as the newest readable update_plan call in a history left it.
#include <vector>

#include "common/message.h"
#include "common/plan.h"

namespace varnix {

// Cleaned like every plan; empty when no call gives one.
std::vector<PlanItem> lastPlan(const std::vector<Message>& messages);

}  // namespace varnix
