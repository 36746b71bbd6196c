#pragma once
// A path in its one written form, so that two spellings of a folder compare equal.
#include <string>
#include <string_view>

namespace varnix {

// Doubled separators, "." and ".." resolved in the text, no trailing separator
// (the root stays "/"). The file system is not asked.
std::string cleanPath(std::string_view path);

}  // namespace varnix
