#pragma once
// Running an outside checker program briefly and collecting what it says.
#include <chrono>
#include <string>
#include <vector>

namespace varnix {

struct CheckerRun {
  std::string output;  // standard output and error together, at most 256 KiB
  bool started = false;
  bool failed = false;  // ended by itself with a non-zero status or a signal
  bool timedOut = false;
};

// Runs `program` (a path) with `args` in the system's temporary folder, in
// its own process group, killed with its group when `timeout` passes.
CheckerRun runChecker(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds timeout);

}  // namespace varnix
