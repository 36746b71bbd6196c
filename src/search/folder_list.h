#pragma once
// One folder's regular files and enterable subfolders in byte order of their
// names, as the walk sees them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnix {

struct FolderEntry {
  uint32_t offset;  // into FolderListing::names
  uint32_t length;
  bool folder;
};

struct FolderListing {
  std::string names;
  std::vector<FolderEntry> entries;

  std::string_view name(const FolderEntry& e) const { return {names.data() + e.offset, e.length}; }
};

// A folder that cannot be read lists as empty; links, special files and
// skipped folders are left out.
void listFolder(const std::string& path, FolderListing& out);

// `folder` + "/" + `name`.
std::string joinPath(std::string_view folder, std::string_view name);

}  // namespace varnix
