#pragma once
// Keeping the bytes of a store file that could not be read, before the store
// writes over it.
#include <filesystem>
#include <string_view>

namespace varnix {

// Writes `bytes` beside `path` as path + ".kaputt". An earlier copy with
// content is never replaced: it may be the only one left. Failures are logged.
void keepBrokenCopy(const std::filesystem::path& path, std::string_view bytes);

}  // namespace varnix
