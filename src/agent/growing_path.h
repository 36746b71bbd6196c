#pragma once
// The path (or command, query, address) a tool call is about, read from its
// arguments while the model is still writing them, for the status line.
#include <string>
#include <string_view>

namespace varnix {

// The first complete string value of "path", "from", "command", "query" or
// "url" within the first 2000 bytes, cut to its first line of at most 80
// bytes; empty when there is none yet or it does not decode.
std::string growingPath(std::string_view partialArguments);

}  // namespace varnix
