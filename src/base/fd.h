/*
 * Wraps a descriptor so that one owner closes it once: moves hand the number over and leave -1
 * behind, and reset or destruction closes it.
 */
#pragma once
// One owner for an open file descriptor, closed once.
#include <unistd.h>

#include <utility>

namespace varnix {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    // A self-move is skipped, because reset would otherwise close the descriptor about to be kept.
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace varnix
