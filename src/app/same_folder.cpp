/*
 * Compares folder paths by their lexically normalized spelling, without trailing slashes, and in
 * sameDir also by whether both name one existing file system object.
 */
#include "app/same_folder.h"

#include <filesystem>

namespace varnix {

namespace {

std::string cleaned(const std::string& path) {
  std::string s = std::filesystem::path(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

bool sameFolder(const std::string& a, const std::string& b) { return cleaned(a) == cleaned(b); }

bool sameDir(const std::string& a, const std::string& b) {
  if (sameFolder(a, b)) return true;
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace varnix
