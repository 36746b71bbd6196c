#pragma once
// Reads and scans every file below a folder on several threads and hands the
// results over in walk order. Threads take whole folders to list and runs of
// up to 16 files to scan, always the one the walk needs soonest, so that
// files cost no hand-over between threads one by one.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varnix {

struct ScanResult {
  std::string lines;           // result lines, each ending in "\n"
  std::vector<uint32_t> ends;  // where each line ends within `lines`
};

struct ScanOptions {
  // Threads besides the calling one.
  unsigned threads = 0;
  // Which files to scan, by name; empty means all.
  std::function<bool(std::string_view name)> wanted;
  // The caller never takes more result lines than this in all: a run of
  // files that has that many already leaves its later files unscanned.
  size_t maxLines = SIZE_MAX;
  // Runs once on each thread and returns what that thread does with a file;
  // `room` is how many result lines the file's run can still use.
  using Work = std::function<void(const std::string& path, size_t room, ScanResult& out)>;
  std::function<Work()> makeWorker;
};

// Calls `take` with the result of each file below `folder` (walk order,
// skipped folders, links and special files left out) until it returns false
// or `stop` is set. The calling thread scans too when it would otherwise wait.
void orderedScan(const std::string& folder, const ScanOptions& options, const std::atomic<bool>& stop,
                 const std::function<bool(const ScanResult&)>& take);

}  // namespace varnix
