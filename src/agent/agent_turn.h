#pragma once
// The state of one running turn, shared by the files of the turn loop.
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/agent.h"
#include "agent/guard.h"
#include "agent/pilot.h"

namespace varnix {

inline constexpr std::string_view kUserStoppedText = "Vom Nutzer abgebrochen.";
// The pseudo call that stands for a call the model wrote incompletely as text.
inline constexpr std::string_view kIncompleteCallName = "unvollständig";

struct Agent::TurnRun {
  pilot autoPilot;
  guard loopGuard;
  // Identical calls in a row after the first; carries over from step to step.
  int64_t repeats = 0;
  // Name, arguments and result of the previous call.
  std::string lastKey;
  bool hasKey = false;
  // Replies without text and without calls.
  int64_t empties = 0;
  // The guard asked to stop a long reading streak.
  bool stop = false;
};

}  // namespace varnix
