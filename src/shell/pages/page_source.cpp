/*
 * Reads page files for the shells and names their media types. read first rejects any path
 * isPagePath refuses, then looks it up in the built-in map or, with a folder set, reads the
 * regular file below that folder. pageMediaType picks the type by file ending.
 */
#include "shell/pages/page_source.h"

#include <array>
#include <utility>

#include "base/file_read.h"
#include "shell/pages/embedded_pages.h"

namespace varnix {

bool isPagePath(std::string_view path) {
  if (path.empty() || path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
    return false;
  }
  size_t start = 0;
  // The loop runs up to size inclusive so a trailing slash yields an empty last part: "a/", "/a"
  // and "a//b" all fail.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::optional<std::string> PageSource::read(std::string_view path) const {
  if (!isPagePath(path)) return std::nullopt;
  if (!folder_) {
    const auto& pages = embeddedPages();
    auto it = pages.find(path);
    if (it == pages.end()) return std::nullopt;
    return std::string(it->second);
  }
  const std::filesystem::path file = *folder_ / std::filesystem::path(std::string(path));
  std::error_code ec;
  // Directories and missing files give nothing rather than a read error.
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  auto text = readFileBytes(file);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::string_view pageMediaType(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [ending, type] : kTypes) {
    // Endings are checked in table order; an unknown ending gets the generic binary type.
    if (path.ends_with(ending)) return type;
  }
  return "application/octet-stream";
}

}  // namespace varnix
