#pragma once
// Shortening of a request that does not fit the budget: old tool results are
// replaced or cut in the middle. The stored history is never touched.
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/message.h"

namespace varnix {

inline constexpr std::string_view kRemovedResultText =
    "(Das Werkzeug hat funktioniert. Die App hat dieses ältere Ergebnis entfernt, um Platz zu sparen.)";

// The messages shortened until their size is within `budget`, or as far as the
// rules go: first every tool result before the last three messages is replaced
// by a short remark (its pictures dropped), then tool results are cut to their
// first and last 4000, 1000 and finally 200 bytes. A budget below 1 means no
// limit. The result may still exceed the budget; the server then decides.
std::vector<Message> fitContext(std::vector<Message> messages, int64_t budget);

}  // namespace varnix
