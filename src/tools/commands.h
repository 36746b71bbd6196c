#pragma once
// Running commands: the run_command tool and the runner of prepared processes.
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "platform/process.h"

namespace varnix {

class Toolbox;

// The time limit of run_command: 120 seconds when not given, at most 600.
int64_t commandSeconds(int64_t seconds);

// Runs `process` with live output to `live` (may be empty), ended with
// everything it started when `seconds` pass or `ctx` is cancelled.
// "Exit-Code: %d\n" and the output's last `maxOutput` bytes.
Result<std::string> runProcess(const Context& ctx, ProcessSpec process, int64_t seconds,
                               const std::function<void(const std::string&)>& live, size_t maxOutput);
// The same with the toolbox's live output and limit.
Result<std::string> runProcess(Toolbox& tb, const Context& ctx, ProcessSpec process, int64_t seconds);

// The run_command tool: asks first, then runs `command` in the shell in the
// project folder and shows the pictures it made.
Result<std::string> runCommand(Toolbox& tb, const Context& ctx, std::string_view command, int64_t seconds);

}  // namespace varnix
