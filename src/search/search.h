#pragma once
// The search tool: lines of the project's files that match a regular expression.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "search/project_path.h"

namespace varnix {

struct SearchRequest {
  std::string pattern;      // RE2 syntax
  std::string path;         // file or folder to search; empty means the project folder
  std::string fileGlob;     // only files whose name matches, such as "*.go"; empty means all
  bool ignoreCase = false;
};

inline constexpr size_t kSearchMaxFileSize = 2'097'152;
inline constexpr size_t kSearchMaxHits = 200;
inline constexpr size_t kSearchMaxLineShown = 300;

// One line "path:line: text" per matching line in walk order, at most 200,
// or "Keine Treffer.". Fails on a bad expression, on a path the resolver
// refuses and when `ctx` ends.
Result<std::string> search(const Context& ctx, const std::filesystem::path& root, const ResolvePath& resolve,
                           const SearchRequest& request);

}  // namespace varnix
