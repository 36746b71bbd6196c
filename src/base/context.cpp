#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/timer.h"

namespace varnix {

Error cancelledError() { return Error("abgebrochen", ErrorKind::Cancelled); }
Error deadlineError() { return Error("Zeitlimit überschritten", ErrorKind::DeadlineExceeded); }

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  ErrorKind why = ErrorKind::Cancelled;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<State> parent;
  uint64_t idInParent = 0;
  uint64_t nextId = 1;
  std::map<uint64_t, std::weak_ptr<State>> children;
  std::map<uint64_t, std::function<void()>> callbacks;
  // The callback being run by `end` right now, and on which thread: removing
  // it waits, so that whatever it uses stays alive until it is done.
  uint64_t runningId = 0;
  std::thread::id runningOn;
  std::condition_variable ranCv;
  Timer deadlineTimer;

  ~State() {
    // The timer may hold the last reference while it fires; stop() handles that.
    deadlineTimer.stop();
    if (parent) {
      std::lock_guard lock(parent->mu);
      parent->children.erase(idInParent);
    }
  }

  void end(ErrorKind kind) {
    std::map<uint64_t, std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (done) return;
      done = true;
      why = kind;
      kids.swap(children);
    }
    cv.notify_all();
    runCallbacks();
    for (auto& [id, weak] : kids) {
      if (auto kid = weak.lock()) kid->end(kind);
    }
  }

  // One at a time and outside the lock; a callback removed before its turn never runs.
  void runCallbacks() {
    std::unique_lock lock(mu);
    while (!callbacks.empty()) {
      auto first = callbacks.begin();
      std::function<void()> fn = std::move(first->second);
      runningId = first->first;
      runningOn = std::this_thread::get_id();
      callbacks.erase(first);
      lock.unlock();
      fn();
      // Destroyed before the remover is let go: it may own what the function captured.
      fn = nullptr;
      lock.lock();
      runningId = 0;
      ranCv.notify_all();
    }
  }

  void remove(uint64_t id) {
    std::unique_lock lock(mu);
    callbacks.erase(id);
    // The callback itself (or anything it calls) may remove it: no waiting for oneself.
    if (runningOn == std::this_thread::get_id()) return;
    ranCv.wait(lock, [&] { return runningId != id; });
  }
};

Context Context::withCancel() const {
  auto child = std::make_shared<State>();
  if (!s_) return Context(child);
  child->parent = s_;
  child->deadline = deadline();
  std::optional<ErrorKind> endedWith;
  {
    std::lock_guard lock(s_->mu);
    if (s_->done) {
      endedWith = s_->why;
    } else {
      child->idInParent = s_->nextId++;
      s_->children.emplace(child->idInParent, child);
    }
  }
  if (endedWith) {
    // Not registered with the parent, so the destructor must not look there.
    child->parent.reset();
    child->end(*endedWith);
  }
  return Context(child);
}

Context Context::withDeadline(Clock::time_point when) const {
  Context ctx = withCancel();
  State& st = *ctx.s_;
  if (st.deadline && *st.deadline <= when) return ctx;
  st.deadline = when;
  if (when <= Clock::now()) {
    st.end(ErrorKind::DeadlineExceeded);
    return ctx;
  }
  std::weak_ptr<State> weak = ctx.s_;
  st.deadlineTimer.start(when - Clock::now(), [weak] {
    if (auto s = weak.lock()) s->end(ErrorKind::DeadlineExceeded);
  });
  return ctx;
}

void Context::cancel() const {
  if (s_) s_->end(ErrorKind::Cancelled);
}

bool Context::done() const {
  if (!s_) return false;
  std::lock_guard lock(s_->mu);
  return s_->done;
}

std::optional<Error> Context::err() const {
  if (!s_) return std::nullopt;
  std::lock_guard lock(s_->mu);
  if (!s_->done) return std::nullopt;
  return s_->why == ErrorKind::DeadlineExceeded ? deadlineError() : cancelledError();
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  if (!s_) return std::nullopt;
  return s_->deadline;
}

bool Context::wait(Clock::duration d) const {
  if (!s_) {
    std::this_thread::sleep_for(d);
    return false;
  }
  std::unique_lock lock(s_->mu);
  return s_->cv.wait_for(lock, d, [&] { return s_->done; });
}

uint64_t Context::onCancel(std::function<void()> fn) const {
  if (!s_) return 0;
  {
    std::lock_guard lock(s_->mu);
    if (!s_->done) {
      const uint64_t id = s_->nextId++;
      s_->callbacks.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void Context::removeOnCancel(uint64_t id) const {
  if (!s_ || id == 0) return;
  s_->remove(id);
}

}  // namespace varnix
