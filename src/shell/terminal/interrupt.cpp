/*
 * Turns SIGINT into callbacks on an ordinary thread. The handler only writes one byte to the pipe
 * whose write end is published in gWakeFd. loop reads the bytes and calls onInterrupt_ with the
 * running count. The destructor restores the earlier handler, wakes the loop with a quit byte,
 * joins the thread and closes the pipe.
 */
#include "shell/terminal/interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace varnix {

namespace {

std::atomic<int> gWakeFd{-1};

constexpr char kInterrupt = 'i';
constexpr char kQuit = 'q';

void onSignal(int) {
  // Uses only an atomic load and write, and restores errno so the interrupted code sees it
  // unchanged.
  const int saved = errno;
  const int fd = gWakeFd.load();
  if (fd >= 0) {
    const char byte = kInterrupt;
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void(int)> onInterrupt) : onInterrupt_(std::move(onInterrupt)) {
  // If the pipe cannot be made, no handler and no thread are set up, and SIGINT keeps its earlier
  // handling.
  if (::pipe2(pipe_, O_CLOEXEC) != 0) return;
  ::fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
  gWakeFd.store(pipe_[1]);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets system calls interrupted elsewhere resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  installed_ = ::sigaction(SIGINT, &action, &previous_) == 0;
  thread_ = std::thread([this] { loop(); });
}

InterruptWatch::~InterruptWatch() {
  if (installed_) ::sigaction(SIGINT, &previous_, nullptr);
  if (thread_.joinable()) {
    const char byte = kQuit;
    [[maybe_unused]] ssize_t n = ::write(pipe_[1], &byte, 1);
    thread_.join();
  }
  gWakeFd.store(-1);
  for (int end : pipe_) {
    if (end >= 0) ::close(end);
  }
}

void InterruptWatch::loop() {
  int count = 0;
  for (;;) {
    char byte = 0;
    const ssize_t n = ::read(pipe_[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of file, a read error or the quit byte ends the thread.
    if (n <= 0 || byte == kQuit) return;
    onInterrupt_(++count);
  }
}

}  // namespace varnix
