/*
 * Lists one folder with raw getdents64 reads, keeping regular files and folders and dropping
 * links, special files, skipped folders and temporary sibling files. Names are packed into one
 * string, and each entry holds its offset and length there. The entries are then sorted by name
 * bytes.
 */
#include "search/folder_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "base/temp_name.h"
#include "search/walk.h"

namespace varnix {

namespace {

// The layout the kernel's directory reads fill in.
struct RawEntry {
  // The layout of a getdents64 record; name is the start of a NUL-terminated name that runs past
  // the struct, and reclen is the size of the whole record.
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

bool entryKind(int dirFd, const char* name, unsigned char type, bool& folder) {
  if (type == DT_UNKNOWN) {
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW classes a link as itself, so it is dropped and never followed.
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    // Anything that is neither a file nor a folder maps to DT_LNK only so that it is rejected
    // below.
    type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
  }
  if (type != DT_REG && type != DT_DIR) return false;
  folder = type == DT_DIR;
  return true;
}

}  // namespace

void listFolder(const std::string& path, FolderListing& out) {
  // Raw directory reads: fewer system calls than readdir needs.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    // alignas(8) because the records' 64-bit fields are read in place.
    alignas(8) char buf[32768];
    for (;;) {
      const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
      // 0 marks the end of the folder and a negative value an error; both end the reading and keep
      // what was read.
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        const auto* d = reinterpret_cast<const RawEntry*>(buf + at);
        // The offset moves on before the filters because each filter continues the loop.
        at += d->reclen;
        const std::string_view name(d->name);
        if (name == "." || name == "..") continue;
        bool folder = false;
        if (!entryKind(fd, d->name, d->type, folder)) continue;
        if (folder && isSkippedFolder(name)) continue;
        // A write in progress, or one a crash left behind: never project content.
        if (!folder && isTempSiblingName(name)) continue;
        out.entries.push_back({static_cast<uint32_t>(out.names.size()), static_cast<uint32_t>(name.size()), folder});
        out.names += name;
      }
    }
    ::close(fd);
  }
  // Compares name bytes, so "B" sorts before "a".
  std::sort(out.entries.begin(), out.entries.end(),
            [&](const FolderEntry& a, const FolderEntry& b) { return out.name(a) < out.name(b); });
}

std::string joinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // joinPath("", "a") gives "/a"; joinPath("x/", "a") gives "x/a".
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace varnix
