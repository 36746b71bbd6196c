#pragma once
// The context sizes a local server may report and still be believed, and the
// limits on the model a profile names.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varnix {

inline constexpr int64_t kSmallestLocalContext = 2048;
inline constexpr int64_t kLargestLocalContext = 4194304;

inline bool believableContext(int64_t n) { return n >= kSmallestLocalContext && n <= kLargestLocalContext; }

// A profile's context size nobody changed; the server's figure replaces it.
inline constexpr int64_t kUntouchedContext = 32768;

inline constexpr size_t kLongestModel = 300;
inline constexpr std::string_view kUnknownModelText = "Dieses Modell gibt es nicht.";

}  // namespace varnix
