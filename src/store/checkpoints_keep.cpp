// Blobs of a project snapshot: thousands at once on the first look at a
// project, so they are written plainly and flushed together, once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
#include "base/sha256.h"
#include "base/temp_name.h"
#include "store/checkpoints.h"

namespace varnix {

namespace {

// 0 when all bytes were written, else the errno.
int writeBlobBytes(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

Result<std::string> Checkpoints::keep(std::string_view data) {
  std::string hash = sha256Hex(data);
  const std::filesystem::path path = blobPath(hash);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(data.size())) {
    return hash;
  }
  // The first blob makes the folders, with the rights every store write gives them.
  const std::filesystem::path folder = path.parent_path();
  if (::lstat(folder.c_str(), &st) != 0) return store(data);
  const std::filesystem::path tmp = folder / tempSiblingName(hash);
  const std::string what = "Sicherung " + hash + " schreiben";
  const Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(errnoError(what, errno));
  int err = writeBlobBytes(fd.get(), data);
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return fail(errnoError(what, err));
  }
  keptUnsynced.store(true);
  return hash;
}

Status Checkpoints::syncKept() {
  if (!keptUnsynced.exchange(false)) return {};
  const std::filesystem::path folder = dir / "blobs";
  const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // One flush of the file system instead of one per blob.
  if (!fd || ::syncfs(fd.get()) != 0) {
    keptUnsynced.store(true);
    return fail(errnoError("Sicherungen auf die Platte schreiben", errno));
  }
  return {};
}

}  // namespace varnix
