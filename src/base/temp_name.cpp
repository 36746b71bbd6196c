#include "base/temp_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <vector>

#include "base/fd.h"
#include "base/sha256.h"

namespace varnix {

namespace {

constexpr std::string_view kMark = ".varnix-";
constexpr size_t kHexDigits = 12;
// A writer marks its file right after creating it; the age covers that moment.
constexpr time_t kStaleSeconds = 2;

bool isLowerHex(std::string_view s) {
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string tempSiblingName(std::string_view name) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = ".";
  out += name;
  out += kMark;
  for (const char c : randomBytes(kHexDigits / 2)) {
    out += kDigits[static_cast<uint8_t>(c) >> 4];
    out += kDigits[static_cast<uint8_t>(c) & 15];
  }
  return out;
}

bool isTempSiblingName(std::string_view name) {
  const size_t tail = kMark.size() + kHexDigits;
  if (name.size() < 1 + 1 + tail || name.front() != '.') return false;
  const std::string_view end = name.substr(name.size() - tail);
  return end.starts_with(kMark) && isLowerHex(end.substr(kMark.size()));
}

void markWriting(int fd) { ::flock(fd, LOCK_EX | LOCK_NB); }

void removeStaleTempSiblings(int dirFd) {
  const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    ::close(listFd);
    return;
  }
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(dir)) {
    if (isTempSiblingName(e->d_name)) found.emplace_back(e->d_name);
  }
  ::closedir(dir);
  const time_t now = std::time(nullptr);
  for (const std::string& name : found) {
    Fd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) continue;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || now - st.st_mtime < kStaleSeconds) continue;
    // A writer still holds its lock; a crashed one has none.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat named {};
    if (::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != st.st_ino ||
        named.st_dev != st.st_dev) {
      continue;
    }
    ::unlinkat(dirFd, name.c_str(), 0);
  }
}

}  // namespace varnix
