#include "search/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace varnix {

std::optional<std::string_view> SmallFileReader::read(const char* path, size_t limit) {
  // Not blocking: a named pipe put where a file was must not stall the reader.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return std::nullopt;
  }
  // Room for one byte more than the limit: a file that grew past it is
  // noticed. The buffer is made once; the system backs only the pages used.
  if (capacity_ < limit + 1) {
    capacity_ = limit + 1;
    buf_ = std::make_unique_for_overwrite<char[]>(capacity_);
  }
  size_t have = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf_.get() + have, capacity_ - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    have += static_cast<size_t>(n);
    if (n == 0 || have == static_cast<size_t>(st.st_size) || have == capacity_) break;
  }
  ::close(fd);
  // A file that grew past the limit while being read counts as too large.
  if (have > limit) return std::nullopt;
  return std::string_view(buf_.get(), have);
}

}  // namespace varnix
