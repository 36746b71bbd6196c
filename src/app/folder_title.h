#pragma once
// The title a project folder shows under when no other name was given.
#include <string>

namespace varnix {

// The folder's base name; the whole path when it has none.
std::string folderTitle(const std::string& folder);

}  // namespace varnix
