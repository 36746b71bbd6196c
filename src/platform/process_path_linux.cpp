/*
 * Resolves a program name to an executable path the way a PATH lookup does. A name holding a slash
 * is checked as given. Otherwise each PATH entry is tried in order, and the first regular
 * executable file wins.
 */
#include "platform/process_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace varnix {

namespace {

bool executableFile(const std::string& path) {
  struct stat st {};
  // Only regular files count, so a folder with its execute bit set is skipped; access() checks
  // against the real user ids.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string findProgramIn(std::string_view name, std::string_view searchPath) {
  if (name.empty()) return {};
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    return executableFile(path) ? path : std::string();
  }
  size_t start = 0;
  // The `<=` test keeps the entry after the last colon: "a:b" visits "a", then "b", then start
  // becomes 4 and the loop ends.
  while (start <= searchPath.size()) {
    size_t end = searchPath.find(':', start);
    if (end == std::string_view::npos) end = searchPath.size();
    // An empty entry would mean the working folder; programs never come from there.
    if (end > start) {
      std::string candidate(searchPath.substr(start, end - start));
      candidate += '/';
      candidate += name;
      if (executableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

std::string findProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  return findProgramIn(name, path == nullptr ? "" : path);
}

}  // namespace varnix
