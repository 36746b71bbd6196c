#pragma once
// The find_files tool: project files whose path or name matches a glob pattern.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace varnix {

inline constexpr size_t kFindMaxFiles = 500;

// The matching relative paths in byte order, one a line, at most 500, or
// "Keine Dateien gefunden.". Fails on an empty pattern and when `ctx` ends.
Result<std::string> findFiles(const Context& ctx, const std::filesystem::path& root, std::string_view pattern);

}  // namespace varnix
