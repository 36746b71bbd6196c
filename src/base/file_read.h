#pragma once
// Reading a whole file into memory with German error texts.
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include "base/error.h"

namespace varnix {

// The file's bytes, at most `limit` of them. A missing file gives an error
// of kind NotFound; other failures the system's reason.
Result<std::string> readFileBytes(const std::filesystem::path& path,
                                  size_t limit = std::numeric_limits<size_t>::max());

}  // namespace varnix
