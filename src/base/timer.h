#pragma once
// Timers that fire on one shared timer thread. Callbacks must be short: they
// hold up every other timer while they run.
#include <chrono>
#include <functional>
#include <memory>

namespace varnix {

class Timer {
 public:
  using Duration = std::chrono::steady_clock::duration;

  Timer() = default;
  Timer(Duration after, std::function<void()> fn) { start(after, std::move(fn)); }
  ~Timer() { stop(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Arms the timer with a new callback; an armed timer is stopped first.
  void start(Duration after, std::function<void()> fn);
  // Re-arms with the same callback, also after it fired. Returns whether it was still pending.
  bool reset(Duration after);
  // Returns whether it was still pending. Waits for a running callback unless
  // called from the timer thread itself.
  bool stop();

  struct Entry;

 private:
  std::shared_ptr<Entry> entry_;
};

}  // namespace varnix
