#pragma once
// The name of the shell that runs the agent's commands, as the model is told it.
#include <string>
#include <string_view>

namespace varnix {

inline constexpr std::string_view kPowerShellName = "PowerShell";
inline constexpr std::string_view kBashName = "bash";

// "PowerShell" when "pwsh" or "powershell" is an executable file in one of the
// folders of `searchPath` (a PATH value), else "bash".
std::string shellNameOnPath(std::string_view searchPath);

// shellNameOnPath of this process's PATH, looked up once.
const std::string& defaultShellName();

}  // namespace varnix
