/*
 * Normalises a path in text with lexically_normal, then strips the trailing separators it keeps,
 * leaving "/" alone.
 */
#include "base/clean_path.h"

#include <filesystem>

namespace varnix {

std::string cleanPath(std::string_view path) {
  std::string s = std::filesystem::path(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace varnix
