/*
 * Converts between the project root and the project-relative paths printed in results.
 */
#include "search/project_path.h"

namespace varnix {

std::string normalRoot(const std::filesystem::path& root) {
  std::string out = root.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string relPath(std::string_view root, std::string_view path) {
  if (path.starts_with(root)) {
    if (root.ends_with('/') && path.size() > root.size()) return std::string(path.substr(root.size()));
    if (path.size() > root.size() + 1 && path[root.size()] == '/') return std::string(path.substr(root.size() + 1));
  }
  const std::filesystem::path rel = std::filesystem::path(path).lexically_relative(root);
  // A sibling like "/pq/x" under root "/p" gives "../pq/x" and is returned unchanged.
  if (rel.empty() || *rel.begin() == "..") return std::string(path);
  return rel.string();
}

}  // namespace varnix
