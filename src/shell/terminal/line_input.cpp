/*
 * Reads stdin in chunks into `buffer_` and hands out one line at a time. poll waits on both the
 * input and a wake pipe, so cancel from another thread ends a read that is blocked. Once the input
 * has ended, a last line without a line break is returned once, then only nothing.
 */
#include "shell/terminal/line_input.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace varnix {

LineInput::LineInput(int fd) : fd_(fd) {
  // Without the pipe, cancel cannot break a poll that is waiting; it is noticed only before the
  // next wait.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

LineInput::~LineInput() {
  for (int end : wake_) {
    if (end >= 0) ::close(end);
  }
}

void LineInput::cancel() {
  std::lock_guard lock(mu_);
  if (cancelled_) return;
  cancelled_ = true;
  if (wake_[1] >= 0) {
    const char byte = 'x';
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
  }
}

std::optional<std::string> LineInput::readLine() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (cancelled_) return std::nullopt;
    }
    if (const size_t end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      // Takes off a CR before the LF, so "ja\r\n" yields "ja".
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (ended_) {
      if (buffer_.empty()) return std::nullopt;
      // Empties the buffer, so the next call returns nothing.
      return std::exchange(buffer_, {});
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const nfds_t count = wake_[0] >= 0 ? 2 : 1;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      // Any poll failure other than EINTR is treated as the end of the input.
      ended_ = true;
      continue;
    }
    // The wake byte is never read, so the pipe stays readable, and every later pass reaches the
    // cancelled check at the top.
    if (count == 2 && fds[1].revents != 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) buffer_.append(chunk, static_cast<size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN)) ended_ = true;
  }
}

}  // namespace varnix
