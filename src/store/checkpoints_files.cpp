// Writing and hashing project files for the checkpoint store.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/sha256.h"
#include "store/checkpoints.h"

namespace varnix {

namespace {

std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<uint8_t>(c) >> 4];
    out += kDigits[static_cast<uint8_t>(c) & 15];
  }
  return out;
}

Error writeError(const std::filesystem::path& path, int code) {
  return errnoError("Datei " + path.string() + " schreiben", code);
}

// 0 when all bytes were written, else the errno.
int writeAll(int fd, std::string_view data) {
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

Status deleteFile(const std::filesystem::path& absolute) {
  if (::unlink(absolute.c_str()) == 0 || errno == ENOENT) return {};
  return fail(errnoError("Datei " + absolute.string() + " löschen", errno));
}

}  // namespace

Status putFile(const std::filesystem::path& absolute, std::optional<std::string_view> data) {
  if (!data) return deleteFile(absolute);
  std::filesystem::path target = absolute;
  struct stat st {};
  if (::lstat(absolute.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Write through a link, as an editor would, instead of replacing the link.
    std::error_code ec;
    target = std::filesystem::weakly_canonical(absolute, ec);
    if (ec) return fail(writeError(absolute, ec.value()));
  }
  const bool existed = ::stat(target.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) return fail(writeError(absolute, EISDIR));
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return fail(errnoError("Ordner " + target.parent_path().string() + " anlegen", ec.value()));

  // A fresh sibling replaced in one step: readers never see half a file.
  const std::filesystem::path tmp =
      target.parent_path() / ("." + target.filename().string() + ".varnix-" + hexOf(randomBytes(6)));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(writeError(absolute, errno));
  if (existed) {
    ::fchmod(fd, st.st_mode & 07777);
    // Keeping the owner works only with the rights to do so; the content matters more.
    [[maybe_unused]] const int owned = ::fchown(fd, st.st_uid, st.st_gid);
  }
  int err = writeAll(fd, *data);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return fail(writeError(absolute, err));
  }
  return {};
}

std::string hashFile(const std::filesystem::path& absolute) {
  const int fd = ::open(absolute.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  Sha256 h;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return "";
    }
    h.update(std::string_view(buf, static_cast<size_t>(n)));
  }
  ::close(fd);
  return h.hex();
}

}  // namespace varnix
