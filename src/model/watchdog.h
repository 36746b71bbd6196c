#pragma once
// Cancels a call's context when no line has arrived for `idle`. Feeding it is
// one clock read, so it can be fed for every line of a fast stream.
#include <atomic>
#include <chrono>

#include "base/context.h"
#include "base/timer.h"

namespace varnix {

class Watchdog {
 public:
  using Clock = std::chrono::steady_clock;

  Watchdog(Context call, Clock::duration idle);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // A sign of life: the full `idle` starts again.
  void feed() { last_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
  bool fired() const { return fired_.load(); }
  // Stops watching; after it returns the context is not cancelled by the watchdog any more.
  void stop();

 private:
  void check();

  Context call_;
  Clock::duration idle_;
  std::atomic<Clock::rep> last_;
  std::atomic<bool> fired_{false};
  std::atomic<bool> stopped_{false};
  Timer timer_;
};

}  // namespace varnix
