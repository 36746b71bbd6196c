#include "base/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace varnix {

namespace {

// Writers of one file share its ".tmp" sibling and take turns; writers of
// different files never wait for each other (a long session write must not
// hold up the settings), so each file has a lock of its own while written.
std::shared_ptr<std::mutex> writeLock(const std::filesystem::path& path) {
  static std::mutex registryLock;
  static std::unordered_map<std::string, std::weak_ptr<std::mutex>> locks;
  std::lock_guard lock(registryLock);
  if (locks.size() > 256) std::erase_if(locks, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<std::mutex>& slot = locks[path.string()];
  std::shared_ptr<std::mutex> held = slot.lock();
  if (!held) {
    held = std::make_shared<std::mutex>();
    slot = held;
  }
  return held;
}

std::mutex& renameFnLock() {
  static std::mutex mu;
  return mu;
}

detail::RenameFn& renameFn() {
  static detail::RenameFn fn;
  return fn;
}

int doRename(const char* from, const char* to) {
  detail::RenameFn fn;
  {
    std::lock_guard lock(renameFnLock());
    fn = renameFn();
  }
  if (fn) return fn(from, to);
  return ::rename(from, to) == 0 ? 0 : errno;
}

// Creates the folder and its missing parents with owner-only rights.
Status makeFolders(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(errnoError("Ordner " + dir.string() + " anlegen", ENOTDIR));
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto made = makeFolders(dir.parent_path()); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(errnoError("Ordner " + dir.string() + " anlegen", errno));
  }
  return {};
}

Status writeTemp(const std::string& tmp, std::string_view bytes) {
  // Whatever sits at the temporary name (a leftover of a crash, or a link
  // someone planted) goes first; the file is then made fresh, never through a
  // link and never reusing a file someone else prepared. A folder there stays
  // and fails the write.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return fail(errnoError("Datei " + tmp + " schreiben", errno));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errnoError("Datei " + tmp + " schreiben", errno));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(errnoError("Datei " + tmp + " schreiben", err));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(errnoError("Datei " + tmp + " schreiben", err));
  }
  if (::close(fd) != 0) return fail(errnoError("Datei " + tmp + " schreiben", errno));
  return {};
}

bool isBusy(int err) { return err == EACCES || err == EPERM || err == EBUSY || err == ETXTBSY; }

}  // namespace

Status writeAtomic(const std::filesystem::path& path, std::string_view bytes) {
  const std::shared_ptr<std::mutex> fileLock = writeLock(path);
  std::lock_guard lock(*fileLock);
  if (auto made = makeFolders(path.parent_path()); !made) return made;
  const std::string tmp = path.string() + ".tmp";
  if (auto written = writeTemp(tmp, bytes); !written) return written;
  int err = 0;
  for (int attempt = 1; attempt <= 12; ++attempt) {
    err = doRename(tmp.c_str(), path.c_str());
    if (err == 0) return {};
    if (!isBusy(err)) break;
    if (attempt < 12) std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
  }
  return fail(errnoError("Datei " + path.string() + " ersetzen", err));
}

namespace detail {
void setRenameForTest(RenameFn fn) {
  std::lock_guard lock(renameFnLock());
  renameFn() = std::move(fn);
}
}  // namespace detail

}  // namespace varnix
