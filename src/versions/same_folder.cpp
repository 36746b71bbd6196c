/*
 * Compares two folders by their cleaned text first. Only if that differs does it ask the file
 * system whether both paths are the same file.
 */
#include "versions/same_folder.h"

#include <filesystem>

#include "base/clean_path.h"

namespace varnix {

bool sameFolder(const std::string& a, const std::string& b) { return cleanPath(a) == cleanPath(b); }

bool sameDir(const std::string& a, const std::string& b) {
  if (sameFolder(a, b)) return true;
  std::error_code ec;
  // Errors such as a missing path land in ec and give false.
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace varnix
