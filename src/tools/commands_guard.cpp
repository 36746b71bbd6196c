/*
 * Kills a process group when a context is cancelled, until disarmed. The constructor registers a
 * cancel hook that shares a State with this object; hook and disarm meet under State's mutex, so
 * either the kill runs first and disarm reports it, or it is skipped.
 */
#include "tools/commands_guard.h"

namespace varnix {

KillOnCancel::KillOnCancel(const Context& ctx, std::shared_ptr<ProcGroup> group)
    : ctx_(ctx), state_(std::make_shared<State>()) {
  state_->group = std::move(group);
  // The hook holds the shared state, not this, so a late call still finds valid state.
  hook_ = ctx_.onCancel([state = state_] {
    std::lock_guard lock(state->mu);
    if (state->disarmed) return;
    state->killed = true;
    state->group->kill();
  });
}

// Disarming before removing the hook makes a call that fires during removal do nothing.
KillOnCancel::~KillOnCancel() {
  disarm();
  ctx_.removeOnCancel(hook_);
}

bool KillOnCancel::disarm() {
  std::lock_guard lock(state_->mu);
  state_->disarmed = true;
  // True tells the caller that the end came from the kill.
  return state_->killed;
}

}  // namespace varnix
