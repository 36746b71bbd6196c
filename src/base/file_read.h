#pragma once
// Reading files without ever blocking: opened non-blocking, and anything but
// a regular file (a FIFO, a device, a socket) is refused before a byte is read.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "base/beneath.h"
#include "base/error.h"
#include "base/fd.h"

namespace varnix {

// An open file and what fstat said about it.
struct OpenedFile {
  Fd fd;
  mode_t mode = 0;
  int64_t size = 0;
  ino_t inode = 0;
  dev_t device = 0;

  bool regular() const;
  bool folder() const;
};

// A file of the data folder: a link in its last place is not followed.
Result<OpenedFile> openFile(const std::filesystem::path& path);
// A project file, opened through its folder (see beneath.h).
Result<OpenedFile> openFileBeneath(const BeneathPath& file);

// At most `limit` bytes of an opened regular file; `shown` names it in errors.
Result<std::string> readOpened(const OpenedFile& file, const std::filesystem::path& shown,
                               size_t limit = std::numeric_limits<size_t>::max());

// The file's bytes, at most `limit` of them. A missing file gives an error of
// kind NotFound; other failures the system's reason, in German.
Result<std::string> readFileBytes(const std::filesystem::path& path,
                                  size_t limit = std::numeric_limits<size_t>::max());
Result<std::string> readFileBeneath(const BeneathPath& file, size_t limit = std::numeric_limits<size_t>::max());

}  // namespace varnix
