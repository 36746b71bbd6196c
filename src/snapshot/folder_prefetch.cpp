/*
 * Lists folders of a project on a small pool of worker threads, ahead of a single-threaded
 * depth-first walk. `ask` pushes one Pending per child folder onto a shared stack, first child on
 * top, and starts the workers on first use. Workers and the walk's own `take` race to claim a
 * Pending through its atomic state, so each folder is listed exactly once. `ahead_` counts
 * listings done but not yet taken, and workers pause at `kMaxAhead` until `take` releases one.
 */
#include "snapshot/folder_prefetch.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>

#include "base/temp_name.h"

namespace varnix {

class FolderPrefetch::Pending {
 public:
  // A Pending only moves forward: kWaiting to kListing on a successful claim, then kListing to
  // kListed once the listing is stored.
  enum : int { kWaiting, kListing, kListed };

  Pending(int parentFd, std::string name) : parentFd_(parentFd), name_(std::move(name)) {}

 private:
  friend class FolderPrefetch;
  const int parentFd_;
  const std::string name_;
  ListedFolder listed_;
  std::atomic<int> state_ = kWaiting;
};

std::vector<ListedEntry> listEntries(int dirFd) {
  std::vector<ListedEntry> out;
  // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
  // listed and the caller's descriptor stays open.
  const int own = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return out;
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    ::close(own);
    return out;
  }
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    ListedEntry e;
    if (d->d_type == DT_DIR) {
      e.folder = true;
    } else if (d->d_type == DT_REG || d->d_type == DT_UNKNOWN) {
      // Entry types that report nothing are settled by fstatat without following links; anything
      // that is neither a regular file nor a folder is skipped.
      if (::fstatat(dirFd, d->d_name, &e.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(e.st.st_mode)) e.folder = true;
      else if (!S_ISREG(e.st.st_mode)) continue;
    } else {
      continue;
    }
    // A write in progress, or one a crash left behind: never project content.
    if (!e.folder && isTempSiblingName(name)) continue;
    e.key = std::string(name) + (e.folder ? "/" : "");
    out.push_back(std::move(e));
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(), [](const ListedEntry& a, const ListedEntry& b) { return a.key < b.key; });
  return out;
}

FolderPrefetch::~FolderPrefetch() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

std::vector<std::shared_ptr<FolderPrefetch::Pending>> FolderPrefetch::ask(int parentFd,
                                                                          std::vector<std::string> names) {
  std::vector<std::shared_ptr<Pending>> out;
  out.reserve(names.size());
  for (std::string& name : names) out.push_back(std::make_shared<Pending>(parentFd, std::move(name)));
  if (out.empty()) return out;
  {
    std::lock_guard lock(mu_);
    // The first one on top: the walk needs it next.
    for (auto it = out.rbegin(); it != out.rend(); ++it) stack_.push_back(*it);
    if (threads_.empty()) {
      // Half the cores, kept between one and three: for example, 8 cores give 3 threads, and 1
      // core gives 1.
      const unsigned n = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 3u);
      try {
        for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
      } catch (const std::system_error&) {
        // Without threads the walk lists every folder itself.
      }
    }
  }
  cv_.notify_all();
  return out;
}

bool FolderPrefetch::claim(Pending& folder) {
  int expected = Pending::kWaiting;
  // Only the caller that moves the state off kWaiting lists the folder. A folder that will not
  // open still ends up kListed, with a closed Fd and no entries.
  if (!folder.state_.compare_exchange_strong(expected, Pending::kListing, std::memory_order_acq_rel)) return false;
  const int fd = ::openat(folder.parentFd_, folder.name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    folder.listed_.dir = Fd(fd);
    folder.listed_.entries = listEntries(fd);
  }
  folder.state_.store(Pending::kListed, std::memory_order_release);
  folder.state_.notify_all();
  return true;
}

void FolderPrefetch::release() {
  // Threads that reached the bound wake once there is room again.
  if (ahead_.fetch_sub(1, std::memory_order_acq_rel) == kMaxAhead) {
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
  }
}

ListedFolder FolderPrefetch::take(Pending& folder) {
  // A failed claim means a worker counted this folder in `ahead_` before claiming it, so the count
  // is released here after the listing is ready.
  if (!claim(folder)) {
    folder.state_.wait(Pending::kListing, std::memory_order_acquire);
    release();
  }
  return std::move(folder.listed_);
}

void FolderPrefetch::run() {
  for (;;) {
    std::shared_ptr<Pending> folder;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stop_ || (!stack_.empty() && ahead_.load(std::memory_order_acquire) < kMaxAhead); });
      if (stop_) return;
      folder = std::move(stack_.back());
      stack_.pop_back();
      // Counted before the claim, so that `take` never sees it listed and uncounted.
      ahead_.fetch_add(1, std::memory_order_acq_rel);
    }
    // The walk's `take` got there first and counted nothing, so this worker's count is given back.
    if (!claim(*folder)) release();
  }
}

}  // namespace varnix
