#pragma once
// The shell that runs the agent's commands, and a command line prepared for it.
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace varnix {

// PowerShell ("pwsh", else "powershell", by full path) with "-NoProfile",
// "-NonInteractive", "-Command" when one is on the search path; otherwise bash
// with "--noprofile", "--norc", "-c".
std::vector<std::string> defaultShell();

// What goes before every command line of that shell: UTF-8 output, no pagers,
// no progress bars.
std::string_view commandPrefix(const std::vector<std::string>& shell);

// The prefixed command line run by `shell` (the default shell when empty) in
// `folder`; output may stay open 3 seconds after the shell ended. Not started.
ProcessSpec shellCommand(const std::vector<std::string>& shell, const std::string& folder, std::string_view command);

}  // namespace varnix
