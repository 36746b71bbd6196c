#pragma once
// A channel of capacity one: a permission answer, a question's reply.
#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace varnix {

template <class T>
class Slot {
 public:
  // Puts the value when the slot is empty; false when it is full.
  bool trySend(T value) {
    {
      std::lock_guard lock(mu_);
      if (value_) return false;
      value_.emplace(std::move(value));
    }
    cv_.notify_all();
    return true;
  }

  // Waits for room; fails with the context's error when it ends first.
  Status send(const Context& ctx, T value) {
    CancelHook hook(ctx, [this] { wake(); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !value_ || ctx.done(); });
    if (value_) return fail(*ctx.err());
    value_.emplace(std::move(value));
    lock.unlock();
    cv_.notify_all();
    return {};
  }

  // Waits for a value; fails with the context's error when it ends first.
  Result<T> receive(const Context& ctx) {
    CancelHook hook(ctx, [this] { wake(); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return value_.has_value() || ctx.done(); });
    if (!value_) return fail(*ctx.err());
    T out = std::move(*value_);
    value_.reset();
    lock.unlock();
    cv_.notify_all();
    return out;
  }

  std::optional<T> tryReceive() {
    std::optional<T> out;
    {
      std::lock_guard lock(mu_);
      out.swap(value_);
    }
    if (out) cv_.notify_all();
    return out;
  }

 private:
  void wake() {
    // Taking the lock orders the wake-up after the waiter's check.
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
};

}  // namespace varnix
