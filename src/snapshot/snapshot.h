#pragma once
// A record of a project's files by path, size, times and inode, with each
// file's content kept as a blob, so that what a command changed can be found
// afterwards and set back. A new scan reads only the files whose size, times
// or inode changed since the previous one. Links, FIFOs, devices and sockets
// are never followed, opened or read; nothing outside the folder is seen.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "snapshot/project_ignore.h"

namespace varnix {

enum class SnapshotContent : uint8_t {
  Kept,
  // Above the options' content limit: recorded without content.
  TooLarge,
  Unreadable,
};

struct SnapshotFile {
  std::string path;  // relative to the project folder, "/" between names
  int64_t size = 0;
  int64_t mtime = 0;  // nanoseconds since the epoch
  int64_t ctime = 0;
  uint64_t inode = 0;
  uint64_t device = 0;
  std::string hash;  // the blob holding the content; empty unless Kept
  SnapshotContent content = SnapshotContent::Kept;

  bool operator==(const SnapshotFile&) const = default;
};

// What one scan did, for the benchmark and the tests.
struct ScanCounts {
  size_t folders = 0;
  size_t files = 0;
  size_t read = 0;
  uint64_t bytesRead = 0;
};

struct Snapshot {
  std::vector<SnapshotFile> files;  // in byte order of their paths
  // The rules the scan left files out by; empty before the first scan.
  std::shared_ptr<const ProjectIgnore> ignore;
  // The file system's clock when the scan began: a file stamped at or after
  // it may have changed again within the same tick, so it is read next time.
  int64_t startedAt = 0;
  ScanCounts counts;
};

struct SnapshotOptions {
  int64_t contentLimit = 409600;
  // More patterns in ignore-file syntax (the settings' list), judged relative to the project folder.
  std::vector<std::string> morePatterns;
  // A project with more files is not recorded: the scan fails.
  size_t maxFiles = 200000;
};

// Stores a content once and gives its blob name.
using KeepBlob = std::function<Result<std::string>(std::string_view data)>;

// Scans the project folder; `previous` (empty for the first scan) supplies
// the files that did not change.
Result<Snapshot> scanProject(const std::filesystem::path& root, const Snapshot& previous,
                             const SnapshotOptions& options, const KeepBlob& keep, const Context& ctx);

}  // namespace varnix
