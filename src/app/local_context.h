#pragma once
// The context sizes a local server may report and still be believed.
#include <cstdint>

namespace varnix {

inline constexpr int64_t kSmallestLocalContext = 2048;
inline constexpr int64_t kLargestLocalContext = 4194304;

inline bool believableContext(int64_t n) { return n >= kSmallestLocalContext && n <= kLargestLocalContext; }

}  // namespace varnix
