#pragma once
// Cancellation and deadlines passed down every call that may wait. A context
// ends when cancelled, when its deadline passes or when its parent ends.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace varnix {

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  struct State;

  // The root: never ends. A default-made context is the root too.
  Context() = default;
  static Context background() { return Context(); }

  Context withCancel() const;
  Context withDeadline(Clock::time_point deadline) const;
  Context withTimeout(Clock::duration timeout) const { return withDeadline(Clock::now() + timeout); }

  // Ends this context and its children with "cancelled"; the background ignores it.
  void cancel() const;

  bool done() const;
  // Cancelled or DeadlineExceeded once done, else nothing.
  std::optional<Error> err() const;
  std::optional<Clock::time_point> deadline() const;

  // Sleeps up to `d`; wakes at once when the context ends. Returns done().
  bool wait(Clock::duration d) const;

  // Runs `fn` once when the context ends (at once, on this thread, when it
  // already has). Returns an id for removeOnCancel; 0 when it never runs.
  uint64_t onCancel(std::function<void()> fn) const;
  // The callback never starts after this returns; one running on another
  // thread is waited for, so it may use what the caller is about to free.
  void removeOnCancel(uint64_t id) const;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

Error cancelledError();
Error deadlineError();

// Removes an on-cancel callback when it goes out of scope, waiting for it
// when it runs right then.
class CancelHook {
 public:
  CancelHook(const Context& ctx, std::function<void()> fn) : ctx_(ctx), id_(ctx.onCancel(std::move(fn))) {}
  ~CancelHook() { ctx_.removeOnCancel(id_); }
  CancelHook(const CancelHook&) = delete;
  CancelHook& operator=(const CancelHook&) = delete;

 private:
  Context ctx_;
  uint64_t id_;
};

}  // namespace varnix
