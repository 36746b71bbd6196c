/*
 * Reports which entries of one folder changed by reading the inotify events that the kernel queues
 * on a non-blocking descriptor opened in the constructor. changed() drains every queued event and
 * gathers entry names in a set, so each name is reported once. It marks the watch lost when events
 * overflow or the folder itself goes away. Once lost, or when no descriptor could be set up, every
 * later call answers nothing.
 */
#include "platform/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

namespace varnix {

namespace {

// Creation, deletion, writes, attribute changes and both halves of a rename all count as a change
// to the entry named in the event.
constexpr uint32_t kEntryEvents =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO;
// The folder itself going away, or the kernel dropping events: from then on the
// watch tells nothing reliable.
constexpr uint32_t kLostEvents = IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

}  // namespace

struct FolderWatch::state {
  int fd = -1;
  bool lost = false;
};

FolderWatch::FolderWatch(const std::filesystem::path& folder) : state_(std::make_unique<state>()) {
  // Non-blocking, so changed() stops at EAGAIN when the queue is empty instead of waiting for the
  // next event.
  state_->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state_->fd < 0) return;
  // IN_ONLYDIR makes the watch fail for a path that is not a folder. On failure the descriptor is
  // closed and fd goes back to -1, which changed() reads as nothing watched.
  if (::inotify_add_watch(state_->fd, folder.c_str(), kEntryEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
    ::close(state_->fd);
    state_->fd = -1;
  }
}

FolderWatch::~FolderWatch() {
  if (state_->fd >= 0) ::close(state_->fd);
}

std::optional<std::vector<std::string>> FolderWatch::changed() {
  if (state_->fd < 0 || state_->lost) return std::nullopt;
  std::unordered_set<std::string> names;
  alignas(inotify_event) char buf[16384];
  while (true) {
    const ssize_t n = ::read(state_->fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    // Zero bytes, or any error other than EINTR or EAGAIN, leaves the stream untrustworthy, so the
    // watch is marked lost for good.
    if (n <= 0) {
      state_->lost = true;
      return std::nullopt;
    }
    for (ssize_t at = 0; at < n;) {
      inotify_event event;
      std::memcpy(&event, buf + at, sizeof event);
      if ((event.mask & kLostEvents) != 0) state_->lost = true;
      // len counts the NUL-padded name that follows the header; events about the folder itself
      // carry no name and add nothing.
      if (event.len > 0) names.emplace(buf + at + sizeof event);
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
  if (state_->lost) return std::nullopt;
  return std::vector<std::string>(names.begin(), names.end());
}

}  // namespace varnix
