#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace varnix {

namespace {

Error readError(const std::filesystem::path& path, int code) {
  return errnoError("Datei " + path.string() + " lesen", code);
}

}  // namespace

Result<std::string> readFileBytes(const std::filesystem::path& path, size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(readError(path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(readError(path, err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(readError(path, EISDIR));
  }
  std::string out;
  // The size is a hint only: the file may grow or shrink while it is read.
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(std::min(static_cast<size_t>(st.st_size), limit));
  char buf[65536];
  while (out.size() < limit) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(readError(path, err));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace varnix
