/*
 * Derives a project folder's display title from its last path part, or falls back to the whole
 * text.
 */
#include "app/folder_title.h"

#include <filesystem>

namespace varnix {

std::string folderTitle(const std::string& folder) {
  std::filesystem::path p(folder);
  // "/a/b/" names "b".
  if (p.filename().empty() && p.has_relative_path()) p = p.parent_path();
  std::string name = p.filename().string();
  return name.empty() ? folder : name;
}

}  // namespace varnix
