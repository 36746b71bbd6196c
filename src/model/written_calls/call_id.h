#pragma once
// Ids for tool calls the model wrote as text and so sent without one.
#include <cstddef>
#include <string>

namespace varnix {

// "call_" + nanoseconds since 1970 + "_" + index, e.g. "call_1733912345123456789_0".
std::string newCallID(size_t index);

}  // namespace varnix
