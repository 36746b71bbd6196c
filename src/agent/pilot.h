#pragma once
// The pilot of one turn: after a reply with text only, it decides whether the
// application pushes the model on by itself (only with automatic continuation).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/plan.h"
#include "tools/tool_result.h"

namespace varnix {

// At most this many hints per turn, whatever their kind.
inline constexpr int64_t kMaxPushes = 60;

// A hint for the model and the notice the user sees; both empty for none.
struct Nudge {
  std::string hint;
  std::string notice;
  bool none() const { return hint.empty(); }
};

// What the pilot needs to know about the agent it steers.
struct PilotSituation {
  // Automatic continuation is on.
  bool Auto = false;
  // The toolbox's permission mode.
  std::string mode;
  // The toolbox belongs to the plain chat area.
  bool chat = false;
  // The plan of the newest update_plan call in the history; only asked for when needed.
  std::function<std::vector<PlanItem>()> plan;
};

struct pilot {
  // Hints pushed in this turn.
  int64_t pushes = 0;
  // Hints pushed since the last sign of progress.
  int64_t nudges = 0;
  // Open plan steps when the plan was last looked at.
  int64_t lastOpen = 0;
  // Follow the plan: the user said to go on, or the model keeps a plan.
  bool plan = false;
  // The user refused a tool call in this turn.
  bool refused = false;
  // The reading-streak hint was pushed in this turn.
  bool readNudged = false;

  // After every tool call.
  void saw(std::string_view name, const ToolResult& result);
  // After a reply with text only: the hint to push, or none to end the turn.
  Nudge next(const PilotSituation& agent, std::string_view content, std::string_view finish);
  // A hint went out.
  void pushed();
};

}  // namespace varnix
