#pragma once
// Paths the model names, made safe inside the project folder and shown back
// relative to it.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace varnix {

// The cleaned absolute form of `path` (relative to `root`, quotes and blanks
// around it ignored, empty meaning the folder itself), refused when it leaves
// the folder, names a device, holds a ":" or passes a link leading outside.
Result<std::filesystem::path> resolve(const std::filesystem::path& root, std::string_view path);

// Where `absolute` (a result of resolve) lands once every link on the way is
// followed, the last part's own link too unless `keepLink`: relative to
// `root` with "/". `given` names the path in an error.
Result<std::string> landing(const std::filesystem::path& root, const std::filesystem::path& absolute, bool keepLink,
                            std::string_view given);

// The path relative to `root`, or the absolute path when it has no relative form.
std::string rel(const std::filesystem::path& root, const std::filesystem::path& absolute);

// Protected paths: tool and version-control folders, the project notes file,
// and short names that could stand for them.
bool sensitive(std::string_view path);

}  // namespace varnix
