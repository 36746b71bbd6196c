#include "tools/group_run.h"

#include <memory>
#include <mutex>

namespace varnix {

namespace {

// Ends a process group when a context ends before the program does.
class KillOnCancel {
 public:
  KillOnCancel(const Context& ctx, std::shared_ptr<ProcGroup> group) : ctx_(ctx), state_(std::make_shared<State>()) {
    state_->group = std::move(group);
    hook_ = ctx_.onCancel([state = state_] {
      std::lock_guard lock(state->mu);
      if (state->disarmed) return;
      state->killed = true;
      state->group->kill();
    });
  }
  ~KillOnCancel() {
    disarm();
    ctx_.removeOnCancel(hook_);
  }
  KillOnCancel(const KillOnCancel&) = delete;
  KillOnCancel& operator=(const KillOnCancel&) = delete;

  // Called once the program has ended: no kill after this. True when the
  // kill had already run.
  bool disarm() {
    std::lock_guard lock(state_->mu);
    state_->disarmed = true;
    return state_->killed;
  }

 private:
  struct State {
    std::mutex mu;
    bool disarmed = false;
    bool killed = false;
    std::shared_ptr<ProcGroup> group;
  };
  Context ctx_;
  // Shared with the callback, which may still be on its way when this is gone.
  std::shared_ptr<State> state_;
  uint64_t hook_ = 0;
};

}  // namespace

Result<GroupEnd> runToEnd(const Context& ctx, ProcessSpec spec) {
  auto started = startGroup(std::move(spec));
  if (!started) return fail(started.error());
  const std::shared_ptr<ProcGroup> group = std::move(*started);
  GroupEnd end;
  {
    KillOnCancel guard(ctx, group);
    end.code = group->wait();
    end.killed = guard.disarm();
  }
  group->release(!end.killed);
  group->finishOutput();
  return end;
}

}  // namespace varnix
