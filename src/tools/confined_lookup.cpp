/*
 * Checks whether a relative path resolves below an open folder without leaving it through "..", an
 * absolute link or a magic link. lookupBeneath first tries openat2 with RESOLVE_BENEATH, opening
 * an O_PATH descriptor and closing it at once, and remembers process-wide when the syscall is
 * missing so later calls go straight to the walk. The walk resolves one component at a time with
 * fstatat and readlinkat, splices link targets into its queue and keeps the folders it entered as
 * a stack.
 */
#include "tools/confined_lookup.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <string>
#include <vector>

namespace varnix {

namespace {

// How many link expansions one walk allows before ELOOP.
constexpr int kMaxLinks = 40;

// Set once and never cleared; a stale false only costs one more ENOSYS.
std::atomic<bool> kernelLacksOpenat2{false};

// Splits on '/' and drops empty pieces: "a//b/" gives a and b, and "/x" gives x, so a leading
// slash must be checked before splitting.
std::deque<std::string> components(std::string_view path) {
  std::deque<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

int lookupBeneath(int rootFd, std::string_view rel) {
  if (!kernelLacksOpenat2.load(std::memory_order_relaxed)) {
    // An empty path means the root folder itself.
    const std::string name(rel.empty() ? "." : rel);
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // At most eight tries on EAGAIN; if all of them hit it, EAGAIN is returned without falling
    // back to the walk.
    for (int attempt = 0; attempt < 8; ++attempt) {
      const long fd = ::syscall(SYS_openat2, rootFd, name.c_str(), &how, sizeof how);
      if (fd >= 0) {
        ::close(static_cast<int>(fd));
        return 0;
      }
      // EAGAIN: a rename raced with a ".." step; the kernel asks to try again.
      if (errno == EAGAIN) continue;
      // Any other error is the answer, such as EXDEV when the path leaves the root.
      if (errno != ENOSYS) return errno;
      kernelLacksOpenat2.store(true, std::memory_order_relaxed);
      break;
    }
    if (!kernelLacksOpenat2.load(std::memory_order_relaxed)) return EAGAIN;
  }
  return detail::lookupBeneathByWalk(rootFd, rel);
}

namespace detail {

int lookupBeneathByWalk(int rootFd, std::string_view rel) {
  std::deque<std::string> todo = components(rel);
  std::vector<int> opened;  // the folders entered below the root, innermost last
  // The folder in which the next component is looked up.
  auto here = [&] { return opened.empty() ? rootFd : opened.back(); };
  int links = 0;
  int result = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // A ".." at the root leaves it and gives EXDEV; otherwise it returns to the previously
      // entered folder, so "a/../b" looks b up in the root.
      if (opened.empty()) {
        result = EXDEV;
        break;
      }
      ::close(opened.back());
      opened.pop_back();
      continue;
    }
    struct stat st {};
    if (::fstatat(here(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      result = errno;
      break;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) {
        result = ELOOP;
        break;
      }
      // One byte more than the reported size, or 4096 when the size is 0; readlinkat returns the
      // length and adds no terminator.
      std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
      const ssize_t n = ::readlinkat(here(), part.c_str(), target.data(), target.size());
      if (n < 0) {
        result = errno;
        break;
      }
      target.resize(static_cast<size_t>(n));
      // Like the kernel's confined lookup: an absolute target never counts as inside.
      if (target.empty() || target[0] == '/') {
        result = target.empty() ? ENOENT : EXDEV;
        break;
      }
      auto more = components(target);
      todo.insert(todo.begin(), more.begin(), more.end());
      continue;
    }
    // The last component only has to exist, whatever its type.
    if (todo.empty()) break;
    if (!S_ISDIR(st.st_mode)) {
      result = ENOTDIR;
      break;
    }
    // Links were handled above; O_NOFOLLOW with O_DIRECTORY makes a swap to a link in between fail
    // here instead of being followed.
    const int fd = ::openat(here(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      result = errno;
      break;
    }
    opened.push_back(fd);
  }
  // Every folder entered is closed on every exit path; rootFd belongs to the caller and stays
  // open.
  for (const int fd : opened) ::close(fd);
  return result;
}

}  // namespace detail

}  // namespace varnix
