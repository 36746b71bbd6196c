#pragma once
// Tool names as models write them, brought back to the catalogue's spelling.
#include <string>
#include <string_view>

namespace varnix {

// The built-in name meant by `name` ("functions.read_file", "readFile",
// "read-file" all give "read_file"; common names of other agents such as
// "bash" or "cat" give "run_command" or "read_file"); other names come back
// trimmed but otherwise unchanged, so plugin names pass through.
std::string toolName(std::string_view name);

}  // namespace varnix
