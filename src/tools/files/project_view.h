#pragma once
// The window's view into a project folder: one folder level for the tree, a
// preview of one file, and completions for "@" file mentions.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace varnix {

struct TreeEntry {
  std::string Name;
  // Project-relative, with "/".
  std::string Path;
  bool Dir = false;
  // Bytes; 0 for folders and when the size cannot be read.
  int64_t Size = 0;
};

struct FileView {
  std::string Path;
  std::string Text;
  // A "data:" address.
  std::string Image;
  // Human-readable size.
  std::string Size;
  // A note instead of content.
  std::string Info;
};

nlohmann::ordered_json toJson(const TreeEntry& e);
nlohmann::ordered_json toJson(const FileView& v);

// The picture type of a file name's extension for previews ("image/png", …); empty for others.
std::string previewPictureType(std::string_view name);
// The same for dropped files, which take fewer types.
std::string dropPictureType(std::string_view name);

// One level of `folder` inside `root`: at most 2000 entries without ".git",
// folders first, then by lower-cased name.
Result<std::vector<TreeEntry>> tree(const std::filesystem::path& root, std::string_view folder);
// A picture, a text or a note about one file inside `root`.
Result<FileView> view(const std::filesystem::path& root, std::string_view path);
// At most 12 project-relative paths for a query: name prefix first, then name, then path hits.
std::vector<std::string> suggest(const std::filesystem::path& root, std::string_view query);

}  // namespace varnix
