#pragma once
// Ctrl-C while `varnix exec` runs: the signal handler only writes a byte to a
// pipe; a thread of its own reads it and calls back with the count so far.
#include <csignal>
#include <functional>
#include <thread>

namespace varnix {

class InterruptWatch {
 public:
  // One watch at a time. `onInterrupt` runs on the watch's thread.
  explicit InterruptWatch(std::function<void(int count)> onInterrupt);
  // Puts the earlier handling of SIGINT back and ends the thread.
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  void loop();

  std::function<void(int)> onInterrupt_;
  int pipe_[2] = {-1, -1};
  struct sigaction previous_ {};
  bool installed_ = false;
  std::thread thread_;
};

}  // namespace varnix
