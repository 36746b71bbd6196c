#pragma once
// How long a model step waits before it tries again after a passing failure.
#include <chrono>

#include "base/error.h"

namespace varnix {

inline constexpr int kMaxRetries = 5;

// `backoff` doubled per retry made so far, at most three times (1, 2, 4, 8,
// 8 × backoff); a longer Retry-After of the server wins, up to 60 seconds.
std::chrono::steady_clock::duration retryWait(std::chrono::steady_clock::duration backoff, int retriesSoFar,
                                              const Error& err);

}  // namespace varnix
