#pragma once
// The guard of one turn: watches every tool call, adds hints against
// repeated failures, rereading and long reading streaks, and signals the
// turn to stop a streak that goes on too long.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace varnix {

// The hint for the last result of a step and whether the turn should stop.
struct StepCheck {
  std::string hint;
  bool stop = false;
};

struct guard {
  // Steps in a row without a successful change.
  int64_t streak = 0;
  // Failed tool calls in a row.
  int64_t fails = 0;
  // A changing tool succeeded since the last step check.
  bool changed = false;
  // How often each numbered line of each file was read since that file last changed.
  std::map<std::string, std::map<int64_t, int64_t>> reads;

  // After every tool call: a text to append to its result (often empty).
  std::string after(std::string_view name, std::string_view arguments, std::string_view result, bool failed);
  // Once per reply with tool calls, at its last call.
  StepCheck step(bool planMode);
};

// The file a call is about: its "path", else its "from" argument, with "/"
// for "\", without a leading "./", lower-cased; empty for arguments that are
// no JSON object.
std::string fileKey(std::string_view arguments);

}  // namespace varnix
