#include "search/walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "search/folder_list.h"

namespace varnix {

namespace {

struct Folder {
  enum : int { kWaiting, kListing, kListed };

  std::string path;
  FolderListing list;
  // A node for each subfolder, in entry order, so that listing can run ahead.
  std::vector<std::shared_ptr<Folder>> subfolders;
  std::atomic<int> state = kWaiting;
};

// Lists folders ahead of the visitor on a few threads, the most recently
// found first, which is close to the order the visitor needs them in; never
// more than a bounded number ahead, so that a walk stopped early has not
// listed the whole tree.
class Prefetch {
 public:
  ~Prefetch() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // Lists the folder on this thread unless another one has taken it, then waits for it.
  void need(Folder& f) {
    if (!claim(f)) f.state.wait(Folder::kListing, std::memory_order_acquire);
    // Threads that reached the bound are woken once half of it is free again.
    if (ahead_.fetch_sub(1, std::memory_order_relaxed) == kMaxAhead / 2) {
      { std::lock_guard lock(mu_); }
      cv_.notify_all();
    }
  }

 private:
  static constexpr int kMaxAhead = 256;

  // False when another thread lists the folder.
  bool claim(Folder& f) {
    int expected = Folder::kWaiting;
    if (!f.state.compare_exchange_strong(expected, Folder::kListing, std::memory_order_acq_rel)) return false;
    listFolder(f.path, f.list);
    for (const FolderEntry& e : f.list.entries) {
      if (!e.folder) continue;
      auto sub = std::make_shared<Folder>();
      sub->path = joinPath(f.path, f.list.name(e));
      f.subfolders.push_back(std::move(sub));
    }
    ahead_.fetch_add(1, std::memory_order_relaxed);
    // Queued before the folder is published: the visitor takes its subfolders out.
    queue(f.subfolders);
    f.state.store(Folder::kListed, std::memory_order_release);
    f.state.notify_all();
    return true;
  }

  void queue(const std::vector<std::shared_ptr<Folder>>& folders) {
    if (folders.empty()) return;
    size_t wake = 0;
    {
      std::lock_guard lock(mu_);
      for (auto it = folders.rbegin(); it != folders.rend(); ++it) stack_.push_back(*it);
      if (threads_.empty()) {
        const unsigned n = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
        for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
      }
      wake = std::min(folders.size(), sleepers_);
    }
    // One sleeping thread per new folder; waking all of them only makes them
    // queue for the lock.
    for (size_t i = 0; i < wake; ++i) cv_.notify_one();
  }

  void run() {
    for (;;) {
      std::shared_ptr<Folder> f;
      {
        std::unique_lock lock(mu_);
        while (!stop_ && (stack_.empty() || ahead_.load(std::memory_order_relaxed) >= kMaxAhead)) {
          ++sleepers_;
          cv_.wait(lock);
          --sleepers_;
        }
        if (stop_) return;
        f = std::move(stack_.back());
        stack_.pop_back();
      }
      claim(*f);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<int> ahead_ = 0;  // listed folders the visitor has not entered yet
  std::vector<std::shared_ptr<Folder>> stack_;
  std::vector<std::thread> threads_;
  size_t sleepers_ = 0;  // threads waiting on cv_
  bool stop_ = false;
};

}  // namespace

bool isSkippedFolder(std::string_view name) {
  return std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) != kSkippedFolders.end();
}

void walk(const std::filesystem::path& start, const WalkVisit& visit) {
  struct stat st {};
  if (::stat(start.c_str(), &st) != 0) return;
  std::string path = start.string();
  if (S_ISREG(st.st_mode)) {
    visit(path, std::string_view(path).substr(path.rfind('/') + 1));
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;

  struct Frame {
    std::shared_ptr<Folder> folder;
    size_t entry = 0;
    size_t subfolder = 0;
  };
  Prefetch prefetch;
  std::vector<Frame> frames;
  auto root = std::make_shared<Folder>();
  root->path = path;
  prefetch.need(*root);
  frames.push_back({std::move(root)});
  while (!frames.empty()) {
    Frame& top = frames.back();
    Folder& f = *top.folder;
    if (top.entry == f.list.entries.size()) {
      frames.pop_back();
      continue;
    }
    const FolderEntry& e = f.list.entries[top.entry++];
    if (e.folder) {
      std::shared_ptr<Folder> sub = std::move(f.subfolders[top.subfolder++]);
      prefetch.need(*sub);
      frames.push_back({std::move(sub)});  // `top` is not used past this point
      continue;
    }
    path.assign(f.path);
    if (path.back() != '/') path += '/';
    const size_t nameAt = path.size();
    path += f.list.name(e);
    if (!visit(path, std::string_view(path).substr(nameAt))) return;
  }
}

}  // namespace varnix
