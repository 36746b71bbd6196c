#include "model/watchdog.h"

namespace varnix {

Watchdog::Watchdog(Context call, Clock::duration idle) : call_(std::move(call)), idle_(idle) {
  feed();
  timer_.start(idle_, [this] { check(); });
}

Watchdog::~Watchdog() { stop(); }

void Watchdog::check() {
  if (stopped_.load()) return;
  const auto since = Clock::now() - Clock::time_point(Clock::duration(last_.load(std::memory_order_relaxed)));
  if (since < idle_) {
    // A line came after the timer was set: wait for the rest of the silence.
    timer_.reset(idle_ - since);
    return;
  }
  fired_.store(true);
  call_.cancel();
}

void Watchdog::stop() {
  stopped_.store(true);
  // A check running now may re-arm the timer before it sees `stopped_`; the
  // second stop removes that.
  timer_.stop();
  timer_.stop();
}

}  // namespace varnix
