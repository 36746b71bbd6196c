#pragma once
// One lock per project folder for the versions work: a long upload in one
// project never holds up another, and waiting for a busy folder ends with
// the caller's context.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace varnix {

class FolderLocks {
 public:
  // The lock of one folder; released when it goes.
  class Held {
   public:
    Held(Held&& other) noexcept;
    Held& operator=(Held&&) = delete;
    Held(const Held&) = delete;
    ~Held();

   private:
    friend class FolderLocks;
    Held(FolderLocks* owner, std::string folder) : owner_(owner), folder_(std::move(folder)) {}
    FolderLocks* owner_;
    std::string folder_;
  };

  // Waits until no one holds `folder` (folders compared as sameFolder) and
  // takes it; the context's error when it ends first.
  Result<Held> take(const Context& ctx, const std::string& folder);

 private:
  bool heldLocked(const std::string& folder) const;
  void release(const std::string& folder);

  std::mutex mu_;
  std::condition_variable freed_;
  std::vector<std::string> held_;
};

}  // namespace varnix
