#pragma once
// Listing a project's folders ahead of the snapshot's walk on a few threads:
// the walk is depth-first in one thread, but most of its time goes into the
// system calls that list folders and look at their files, which run in
// parallel well.
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/fd.h"

namespace varnix {

// One entry of a folder; a folder's key ends in "/", so that sorting by key
// walks the whole tree in byte order of the full paths.
struct ListedEntry {
  std::string key;
  bool folder = false;
  struct stat st {};  // for files only

  std::string_view name() const { return folder ? std::string_view(key).substr(0, key.size() - 1) : key; }
};

// An opened folder's regular files and folders, sorted by key; links and
// special files are passed over by their entry type, never looked through.
std::vector<ListedEntry> listEntries(int dirFd);

struct ListedFolder {
  Fd dir;  // not open when the folder could not be opened
  std::vector<ListedEntry> entries;
};

class FolderPrefetch {
 public:
  class Pending;

  FolderPrefetch() = default;
  // Waits for the threads: a folder being listed uses its parent's descriptor.
  ~FolderPrefetch();
  FolderPrefetch(const FolderPrefetch&) = delete;
  FolderPrefetch& operator=(const FolderPrefetch&) = delete;

  // Folders of one parent that the walk will enter, in its order; `parentFd`
  // stays open until each of them was taken.
  std::vector<std::shared_ptr<Pending>> ask(int parentFd, std::vector<std::string> names);
  // The listing: listed here when no thread has begun it, else waited for.
  ListedFolder take(Pending& folder);

 private:
  static constexpr int kMaxAhead = 64;

  bool claim(Pending& folder);
  // One listed folder less ahead of the walk.
  void release();
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<int> ahead_ = 0;  // listed and not yet taken
  std::vector<std::shared_ptr<Pending>> stack_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

}  // namespace varnix
