#pragma once
// Holds every atomic write of files whose name ends with a given text at its
// last step until released: such a write hangs midway, as on a slow disk,
// while the test looks at who waits for it.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "base/atomic_write.h"

namespace varnix::testing {

class HeldRename {
 public:
  explicit HeldRename(std::string suffix) : suffix_(std::move(suffix)) {
    detail::setRenameForTest([this](const char* from, const char* to) {
      if (std::string_view(to).ends_with(suffix_)) {
        std::unique_lock lock(mu_);
        ++held_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
      }
      return std::rename(from, to) == 0 ? 0 : errno;
    });
  }
  ~HeldRename() {
    release();
    detail::setRenameForTest(nullptr);
  }
  HeldRename(const HeldRename&) = delete;
  HeldRename& operator=(const HeldRename&) = delete;

  // True once a write is held.
  bool waitHeld(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return held_ > 0; });
  }
  // Lets the held writes and every later one through.
  void release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::string suffix_;
  std::mutex mu_;
  std::condition_variable cv_;
  int held_ = 0;
  bool released_ = false;
};

}  // namespace varnix::testing
