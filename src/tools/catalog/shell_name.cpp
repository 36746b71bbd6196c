/*
 * Chooses the shell name told to the model: PowerShell when a pwsh or powershell executable is
 * found in a PATH-style list, otherwise bash. defaultShellName computes this once from the process
 * environment and keeps it in a function-local static.
 */
#include "tools/catalog/shell_name.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace varnix {

namespace {

// The error_code form makes a missing or unreadable path simply false instead of throwing.
bool executableFile(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::string shellNameOnPath(std::string_view searchPath) {
  size_t start = 0;
  // The <= gives an empty input and a trailing colon one pass each: "/bin:" yields "/bin" and then
  // "".
  while (start <= searchPath.size()) {
    size_t end = searchPath.find(':', start);
    if (end == std::string_view::npos) end = searchPath.size();
    std::string_view dir = searchPath.substr(start, end - start);
    // An empty entry means the working folder; commands never run from there by name.
    if (!dir.empty()) {
      std::filesystem::path folder(dir);
      if (executableFile(folder / "pwsh") || executableFile(folder / "powershell")) {
        return std::string(kPowerShellName);
      }
    }
    start = end + 1;
  }
  return std::string(kBashName);
}

const std::string& defaultShellName() {
  // Initialised once, even with concurrent first calls; an unset PATH counts as empty and yields
  // bash.
  static const std::string name = [] {
    const char* path = std::getenv("PATH");
    return shellNameOnPath(path == nullptr ? "" : path);
  }();
  return name;
}

}  // namespace varnix
