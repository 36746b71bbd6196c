#pragma once
// The name of the shell that runs the agent's commands, as the model is told it.
#include <string>
#include <string_view>

namespace varnix {

inline constexpr std::string_view kPowerShellName = "PowerShell";
inline constexpr std::string_view kBashName = "bash";

// The full path of "pwsh" in the folders of `searchPath` (a PATH value), else
// of "powershell", else empty.
std::string powerShellOnPath(std::string_view searchPath);

// "PowerShell" when powerShellOnPath finds one, else "bash".
std::string shellNameOnPath(std::string_view searchPath);

// shellNameOnPath of this process's PATH, looked up once.
const std::string& defaultShellName();

}  // namespace varnix
