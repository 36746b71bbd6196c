#include "app/tasks.h"

#include <system_error>
#include <thread>

namespace varnix {

Status Tasks::run(std::function<void()> work) {
  {
    std::lock_guard lock(mu_);
    ++running_;
  }
  try {
    std::thread([this, work = std::move(work)]() mutable {
      {
        // What the task holds goes before the count drops.
        auto task = std::move(work);
        task();
      }
      // Notify under the lock: a waiter may destroy this object as soon as it sees zero.
      std::lock_guard lock(mu_);
      --running_;
      cv_.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(mu_);
      --running_;
    }
    cv_.notify_all();
    return fail(errnoError("Einen neuen Ablauf starten", e.code().value()));
  }
  return {};
}

void Tasks::wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace varnix
