/*
 * Opens files for reading and reads them whole or up to a limit. openFile and openFileBeneath open
 * with the same non-blocking flags and pass the descriptor to described, which records fstat's
 * type, size and identity. readOpened then refuses folders and non-regular files before reading,
 * and the read helpers chain the open and the read, returning the first error.
 */
#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace varnix {

namespace {

// O_NONBLOCK: opening a FIFO without a writer, or a device, must not wait.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::string readWhat(const std::filesystem::path& path) { return "Datei " + path.string() + " lesen"; }

Result<OpenedFile> described(Fd fd, const std::filesystem::path& path) {
  struct stat st {};
  // On an fstat failure the Fd is destroyed here, which closes the descriptor.
  if (::fstat(fd.get(), &st) != 0) return fail(errnoError(readWhat(path), errno));
  OpenedFile out;
  out.fd = std::move(fd);
  out.mode = st.st_mode;
  out.size = st.st_size;
  out.inode = st.st_ino;
  out.device = st.st_dev;
  return out;
}

}  // namespace

bool OpenedFile::regular() const { return S_ISREG(mode); }
bool OpenedFile::folder() const { return S_ISDIR(mode); }

Result<OpenedFile> openFile(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the last path element is a symbolic link, rather than
  // reading its target.
  const int fd = ::open(path.c_str(), kReadFlags | O_NOFOLLOW);
  if (fd < 0) return fail(errnoError(readWhat(path), errno));
  return described(Fd(fd), path);
}

Result<OpenedFile> openFileBeneath(const BeneathPath& file) {
  auto root = openFolder(file.root);
  if (!root) return fail(root.error());
  auto fd = openBeneath(root->get(), file.rel, kReadFlags);
  if (!fd) return fail(beneathError(readWhat(file.absolute()), fd.error()));
  return described(std::move(*fd), file.absolute());
}

Result<std::string> readOpened(const OpenedFile& file, const std::filesystem::path& shown, size_t limit) {
  // A folder gets the usual errno text; other non-regular types get their own text with no errno
  // payload.
  if (file.folder()) return fail(errnoError(readWhat(shown), EISDIR));
  if (!file.regular()) return fail(readWhat(shown) + ": keine normale Datei");
  std::string out;
  // The size is a hint only: the file may grow or shrink while it is read.
  if (file.size > 0) out.reserve(std::min(static_cast<size_t>(file.size), limit));
  char buf[65536];
  while (out.size() < limit) {
    // Each read asks for no more than what is left of the limit, so out never exceeds it: a limit
    // of 100000 reads 65536 bytes, then 34464, then stops.
    const ssize_t n = ::read(file.fd.get(), buf, std::min(sizeof buf, limit - out.size()));
    if (n == 0) break;
    if (n < 0) {
      // A read cut short by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      return fail(errnoError(readWhat(shown), errno));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<std::string> readFileBytes(const std::filesystem::path& path, size_t limit) {
  auto file = openFile(path);
  if (!file) return fail(file.error());
  return readOpened(*file, path, limit);
}

Result<std::string> readFileBeneath(const BeneathPath& file, size_t limit) {
  auto opened = openFileBeneath(file);
  if (!opened) return fail(opened.error());
  return readOpened(*opened, file.absolute(), limit);
}

}  // namespace varnix
