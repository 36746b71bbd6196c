#pragma once
// Running an outside checker program briefly and collecting what it says.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnix {

// The program's full path when an executable of that name is on the search path.
std::optional<std::string> findOnPath(std::string_view name);

struct CheckerRun {
  std::string output;  // standard output and error together, at most 256 KiB
  bool started = false;
  bool failed = false;  // ended by itself with a non-zero status or a signal
  bool timedOut = false;
};

// Runs `program` with `args` in the system's temporary folder, in its own
// process group, killed with its group when `timeout` passes.
CheckerRun runChecker(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds timeout);

}  // namespace varnix
