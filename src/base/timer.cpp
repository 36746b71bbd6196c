/*
 * Runs all timers on one detached thread that keeps a map ordered by due time and calls each due
 * callback with the lock released. Each Timer owns a shared entry holding its callback, due time
 * and flags; start, reset and stop arm or disarm it under the thread's mutex, and stop waits on a
 * second condition variable until a running callback has returned.
 */
#include "base/timer.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace varnix {

using Clock = std::chrono::steady_clock;

struct Timer::Entry {
  std::function<void()> fn;
  Clock::time_point due;
  uint64_t seq = 0;
  bool pending = false;
  bool running = false;
};

namespace {

class TimerThread {
 public:
  static TimerThread& get() {
    // Never destroyed: timers may be stopped from static destructors.
    static TimerThread* instance = new TimerThread();
    return *instance;
  }

  void arm(const std::shared_ptr<Timer::Entry>& e, Clock::duration after) {
    std::lock_guard lock(mu_);
    // The sequence makes every key unique and orders equal due times by arming; a pending entry's
    // old key is erased first.
    if (e->pending) queue_.erase({e->due, e->seq});
    e->due = Clock::now() + after;
    e->seq = ++seq_;
    e->pending = true;
    queue_.emplace(std::make_pair(e->due, e->seq), e);
    cv_.notify_all();
  }

  bool disarm(const std::shared_ptr<Timer::Entry>& e, bool waitRunning) {
    std::unique_lock lock(mu_);
    const bool was = e->pending;
    if (was) {
      queue_.erase({e->due, e->seq});
      e->pending = false;
    }
    // The timer thread skips this wait, since it would wait on its own callback and never return.
    if (waitRunning && std::this_thread::get_id() != id_) {
      done_.wait(lock, [&] { return !e->running; });
    }
    return was;
  }

  bool isPending(const std::shared_ptr<Timer::Entry>& e) {
    std::lock_guard lock(mu_);
    return e->pending;
  }

 private:
  TimerThread() {
    std::thread t([this] { loop(); });
    id_ = t.get_id();
    t.detach();
  }

  void loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      // A copy: the entry may be removed while we wait.
      const Clock::time_point due = first->first.first;
      if (due > Clock::now()) {
        cv_.wait_until(lock, due);
        continue;
      }
      std::shared_ptr<Timer::Entry> e = first->second;
      queue_.erase(first);
      e->pending = false;
      e->running = true;
      // The local copies keep the entry and its callback alive while they run outside the lock, so
      // other timers can be armed or stopped meanwhile.
      std::function<void()> fn = e->fn;
      lock.unlock();
      fn();
      lock.lock();
      e->running = false;
      done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable done_;
  std::map<std::pair<Clock::time_point, uint64_t>, std::shared_ptr<Timer::Entry>> queue_;
  uint64_t seq_ = 0;
  std::thread::id id_;
};

}  // namespace

void Timer::start(Duration after, std::function<void()> fn) {
  // A fresh entry, so a callback still running for the old one cannot clear the new one's flags.
  stop();
  entry_ = std::make_shared<Entry>();
  entry_->fn = std::move(fn);
  TimerThread::get().arm(entry_, after);
}

bool Timer::reset(Duration after) {
  if (!entry_) return false;
  const bool was = TimerThread::get().isPending(entry_);
  TimerThread::get().arm(entry_, after);
  return was;
}

bool Timer::stop() {
  if (!entry_) return false;
  return TimerThread::get().disarm(entry_, true);
}

}  // namespace varnix
