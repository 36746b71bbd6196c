// Writing and hashing project files for the checkpoint store. Every open goes
// through the project folder, so a link swapped in never leads a write out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_read.h"
#include "base/sha256.h"
#include "base/temp_name.h"
#include "store/checkpoints.h"
#include "store/write_notes.h"

namespace varnix {

namespace {

std::string writeWhat(const BeneathPath& file) { return "Datei " + file.absolute().string() + " schreiben"; }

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

Status deleteFile(int rootFd, const BeneathPath& file) {
  const std::string what = "Datei " + file.absolute().string() + " löschen";
  // The link itself goes, never what it points at.
  auto place = placeBeneath(rootFd, file.rel, true, false);
  if (!place) {
    if (place.error() == ENOENT || place.error() == ENOTDIR) return {};
    return fail(beneathError(what, place.error()));
  }
  if (place->name == ".") return fail(errnoError(what, EISDIR));
  if (::unlinkat(place->dir.get(), place->name.c_str(), 0) == 0 || errno == ENOENT) return {};
  return fail(errnoError(what, errno));
}

}  // namespace

Status putFile(const BeneathPath& file, std::optional<std::string_view> data) {
  auto root = openFolder(file.root);
  if (!root) return fail(root.error());
  if (!data) return deleteFile(root->get(), file);
  // Through a link inside the folder, as an editor would write; one leading out is refused.
  auto place = placeBeneath(root->get(), file.rel, false, true);
  if (!place) return fail(beneathError(writeWhat(file), place.error()));
  const int dir = place->dir.get();
  const std::string& name = place->name;
  if (name == ".") return fail(errnoError(writeWhat(file), EISDIR));
  struct stat st {};
  const bool existed = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (existed && S_ISDIR(st.st_mode)) return fail(errnoError(writeWhat(file), EISDIR));

  // A fresh sibling replaced in one step: readers never see half a file. It
  // is noted first, so that a crash leaves nothing behind for good.
  const std::string tmp = tempSiblingName(name);
  const size_t slash = place->landed.rfind('/');
  auto note = WriteNote::before(file.root, slash == std::string::npos ? "." : place->landed.substr(0, slash), dir, tmp);
  if (!note) return fail(note.error());
  const int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errnoError(writeWhat(file), errno));
  note->created(fd);
  if (existed && S_ISREG(st.st_mode)) {
    ::fchmod(fd, st.st_mode & 07777);
    // Keeping the owner works only with the rights to do so; the content matters more.
    [[maybe_unused]] const int owned = ::fchown(fd, st.st_uid, st.st_gid);
  }
  int err = writeAll(fd, *data);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (err == 0 && ::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlinkat(dir, tmp.c_str(), 0);
    return fail(errnoError(writeWhat(file), err));
  }
  return {};
}

std::string hashFile(const BeneathPath& file) {
  auto opened = openFileBeneath(file);
  if (!opened || !opened->regular()) return "";
  Sha256 h;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(opened->fd.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return "";
    }
    h.update(std::string_view(buf, static_cast<size_t>(n)));
  }
  return h.hex();
}

}  // namespace varnix
