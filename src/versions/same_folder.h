#pragma once
// Whether two paths name the same folder.
#include <string>

namespace varnix {

// Both paths cleaned (doubled separators, "." and ".." resolved in the text)
// and compared as the file system compares names: with case.
bool sameFolder(const std::string& a, const std::string& b);
// sameFolder, or both exist and are the same file (links, bind mounts).
bool sameDir(const std::string& a, const std::string& b);

}  // namespace varnix
