/*
 * Hands out exclusive locks on folders, matching folders with sameFolder. take blocks until no
 * matching folder is held or the context ends. It returns a move-only Held whose destructor calls
 * release, which erases one matching entry and wakes every waiter.
 */
#include "app/folder_locks.h"

#include <algorithm>

#include "versions/same_folder.h"

namespace varnix {

FolderLocks::Held::Held(Held&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), folder_(std::move(other.folder_)) {}

FolderLocks::Held::~Held() {
  if (owner_ != nullptr) owner_->release(folder_);
}

bool FolderLocks::heldLocked(const std::string& folder) const {
  return std::any_of(held_.begin(), held_.end(), [&](const std::string& f) { return sameFolder(f, folder); });
}

Result<FolderLocks::Held> FolderLocks::take(const Context& ctx, const std::string& folder) {
  // Taking the lock before notifying means a waiter cannot miss the end.
  CancelHook wake(ctx, [this] {
    std::lock_guard lock(mu_);
    freed_.notify_all();
  });
  std::unique_lock lock(mu_);
  freed_.wait(lock, [&] { return ctx.done() || !heldLocked(folder); });
  // Cancellation wins even when the folder has just become free, and nothing is added to held_.
  if (auto ended = ctx.err()) return fail(*ended);
  held_.push_back(folder);
  return Held(this, folder);
}

void FolderLocks::release(const std::string& folder) {
  {
    std::lock_guard lock(mu_);
    auto it = std::find_if(held_.begin(), held_.end(), [&](const std::string& f) { return sameFolder(f, folder); });
    if (it != held_.end()) held_.erase(it);
  }
  // Waiters are notified after the mutex is released, so they can take it at once.
  freed_.notify_all();
}

}  // namespace varnix
