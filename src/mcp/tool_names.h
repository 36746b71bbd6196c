#pragma once
// The names under which a server's tools are offered to the model:
// "mcp_<server>_<tool>", in the characters every model server accepts
// (^[a-zA-Z0-9_-]{1,64}$) and unique among the names already taken.
#include <set>
#include <string>
#include <string_view>

namespace varnix {

inline constexpr size_t kMcpToolNameLimit = 64;

// Other characters become "_"; a name that is too long keeps its start and
// ends in a short hash of the full name, so two long names stay apart. A name
// in `taken` gets "_2", "_3", … The result is added to `taken`.
std::string mcpToolName(std::string_view server, std::string_view tool, std::set<std::string>& taken);

// Whether `name` has the accepted form.
bool acceptedToolName(std::string_view name);

}  // namespace varnix
