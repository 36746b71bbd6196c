#pragma once
// Ends a process group when a context ends before the program does.
#include <memory>
#include <mutex>

#include "base/context.h"
#include "platform/process.h"

namespace varnix {

class KillOnCancel {
 public:
  KillOnCancel(const Context& ctx, std::shared_ptr<ProcGroup> group);
  ~KillOnCancel();
  KillOnCancel(const KillOnCancel&) = delete;
  KillOnCancel& operator=(const KillOnCancel&) = delete;

  // Called once the program has ended: no kill after this. True when the
  // kill had already run.
  bool disarm();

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

}  // namespace varnix
