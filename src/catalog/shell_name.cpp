/*
 * Picks the shell name given to the model by searching a PATH-style list of folders for an
 * executable "pwsh" or "powershell". When either is found the answer is "PowerShell", else "bash".
 * defaultShellName reads the process's PATH once, on its first call, and keeps that answer for the
 * rest of the run.
 */
#include "catalog/shell_name.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace varnix {

namespace {

bool executableFile(const std::filesystem::path& p) {
  std::error_code ec;
  // The error_code overload keeps a missing or unreadable path from throwing, so such a path just
  // counts as not executable; access then checks execute permission for this process.
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

std::string executableOnPath(std::string_view name, std::string_view searchPath) {
  size_t start = 0;
  // Using `<=` lets an empty last entry still be visited: for "/bin:" the loop sees "/bin", then
  // the empty entry at start 5, and stops when start reaches 6.
  while (start <= searchPath.size()) {
    size_t end = searchPath.find(':', start);
    if (end == std::string_view::npos) end = searchPath.size();
    std::string_view dir = searchPath.substr(start, end - start);
    // An empty entry means the working folder; commands never run from there by name.
    if (!dir.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (executableFile(candidate)) return candidate.string();
    }
    start = end + 1;
  }
  return {};
}

}  // namespace

std::string powerShellOnPath(std::string_view searchPath) {
  // "pwsh" wins even when "powershell" sits in an earlier folder, because each name scans the
  // whole list before the next is tried.
  std::string found = executableOnPath("pwsh", searchPath);
  if (found.empty()) found = executableOnPath("powershell", searchPath);
  return found;
}

std::string shellNameOnPath(std::string_view searchPath) {
  return powerShellOnPath(searchPath).empty() ? std::string(kBashName) : std::string(kPowerShellName);
}

const std::string& defaultShellName() {
  // A function-local static is initialised once, thread-safely, so PATH changes made after the
  // first call are never seen.
  static const std::string name = [] {
    const char* path = std::getenv("PATH");
    return shellNameOnPath(path == nullptr ? "" : path);
  }();
  return name;
}

}  // namespace varnix
