#pragma once
// The one-line summary of a tool call's arguments that the window shows
// beside the tool's label.
#include <string>
#include <string_view>

namespace varnix {

// "from → to" for a move; otherwise the first non-empty one of the usual
// argument names, cut to its first line of at most 100 bytes. Arguments that
// are no JSON object give an empty summary.
std::string summarize(std::string_view arguments);

}  // namespace varnix
