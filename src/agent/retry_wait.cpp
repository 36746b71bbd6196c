/*
 * Works out the pause before a failed model step is retried: the backoff doubles with each retry
 * but stops at eight times the base. A longer Retry-After from the server takes over, cut to sixty
 * seconds.
 */
#include "agent/retry_wait.h"

#include <algorithm>

#include "model/errors.h"

namespace varnix {

namespace {

constexpr int kMaxDoublings = 3;
constexpr std::chrono::seconds kLongestServerWait{60};

}  // namespace

std::chrono::steady_clock::duration retryWait(std::chrono::steady_clock::duration backoff, int retriesSoFar,
                                              const Error& err) {
  // For example, a 2 s backoff after 5 retries is clamped to 3 doublings, which gives 16 s.
  std::chrono::steady_clock::duration wait = backoff * (1 << std::clamp(retriesSoFar, 0, kMaxDoublings));
  if (const ApiError* api = apiErrorOf(err); api != nullptr && api->RetryAfter > wait) {
    wait = std::min<std::chrono::steady_clock::duration>(api->RetryAfter, kLongestServerWait);
  }
  return wait;
}

}  // namespace varnix
