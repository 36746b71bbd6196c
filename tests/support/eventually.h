#pragma once
// Waiting for a condition instead of sleeping before an assertion.
#include <chrono>
#include <functional>
#include <thread>

namespace varnix::testing {

// Polls `cond` every 10 ms until it holds or `limit` passes; true when it held.
inline bool eventually(const std::function<bool()>& cond,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace varnix::testing
