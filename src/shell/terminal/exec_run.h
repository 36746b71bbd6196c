#pragma once
// `varnix exec`: one message to a session, shown while it runs, in the terminal.
#include <string>
#include <vector>

namespace varnix {

// `args` are the words after "exec". The process exit code: 0 done, 1 the
// turn or a command failed, 2 bad usage, 130 stopped.
int runExec(const std::vector<std::string>& args);

}  // namespace varnix
