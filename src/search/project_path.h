#pragma once
// Paths the model gives and the project-relative forms of walked paths.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace varnix {

// Turns a path the model gave into a safe absolute path inside the project
// folder (the toolbox's resolve); its error is the tool's error.
using ResolvePath = std::function<Result<std::filesystem::path>(std::string_view path)>;

// The project folder in the form walked paths begin with.
std::string normalRoot(const std::filesystem::path& root);

// `path` relative to `root` (from normalRoot) with "/" between names; the
// path unchanged when it does not lie below the root.
std::string relPath(std::string_view root, std::string_view path);

}  // namespace varnix
