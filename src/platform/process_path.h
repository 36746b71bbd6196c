#pragma once
// Finding a program the way the system's own start would.
#include <string>
#include <string_view>

namespace varnix {

// The full path of the executable `name` in the folders of `searchPath` (a
// PATH value), or empty. A name holding a path separator is taken as it is
// when it names an executable file.
std::string findProgramIn(std::string_view name, std::string_view searchPath);

// findProgramIn with this process's PATH, read afresh on every call.
std::string findProgram(std::string_view name);

}  // namespace varnix
