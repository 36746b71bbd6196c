#include "search/ordered_scan.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>

#include "search/folder_list.h"

namespace varnix {

namespace {

constexpr size_t kRunFiles = 16;
// Finished tasks the caller has not taken yet; threads pause beyond that.
constexpr int kMaxAhead = 256;

enum : int { kWaiting, kWorking, kDone };

struct Run {
  std::vector<uint32_t> files;  // entry numbers
  std::vector<ScanResult> results;
  std::atomic<int> state = kWaiting;
};

struct Node {
  struct Item {
    bool folder;
    uint32_t index;  // into subfolders or runs
  };

  std::string path;
  std::vector<uint32_t> place;  // item numbers from the start folder down to this one
  FolderListing list;
  std::vector<Item> items;  // entry order
  std::deque<Run> runs;
  std::vector<std::shared_ptr<Node>> subfolders;
  std::atomic<int> state = kWaiting;
};

struct Task {
  std::shared_ptr<Node> node;
  int run;  // -1 lists the folder
  std::vector<uint32_t> place;  // where the walk meets the task

  // The task the walk needs later ranks lower.
  bool operator<(const Task& other) const { return place > other.place; }
};

class Scan {
 public:
  Scan(const ScanOptions& options, const std::atomic<bool>& stop) : options_(options), stop_(stop) {}

  ~Scan() {
    {
      std::lock_guard lock(mu_);
      closed_.store(true);
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  void inOrder(const std::string& folder, const std::function<bool(const ScanResult&)>& take) {
    const ScanOptions::Work work = options_.makeWorker();
    struct Frame {
      std::shared_ptr<Node> node;
      size_t item = 0;
    };
    auto root = std::make_shared<Node>();
    root->path = folder;
    std::vector<Frame> frames;
    needList(root);
    frames.push_back({std::move(root)});
    while (!frames.empty() && !stop_.load(std::memory_order_relaxed)) {
      Frame& top = frames.back();
      Node& node = *top.node;
      if (top.item == node.items.size()) {
        frames.pop_back();
        continue;
      }
      const Node::Item item = node.items[top.item++];
      if (item.folder) {
        std::shared_ptr<Node> sub = std::move(node.subfolders[item.index]);
        needList(sub);
        frames.push_back({std::move(sub)});  // `top` is not used past this point
        continue;
      }
      Run& run = node.runs[item.index];
      needRun(node, run, work);
      for (const ScanResult& result : run.results) {
        if (!take(result)) return;
      }
      run.results = {};
      taken();
    }
  }

 private:
  bool ended() const { return stop_.load(std::memory_order_relaxed) || closed_.load(std::memory_order_relaxed); }

  // Does the task on this thread unless another one has taken it, then waits for it.
  void needList(const std::shared_ptr<Node>& node) {
    if (!list(node)) waitDone(node->state);
    taken();
  }

  void needRun(Node& node, Run& run, const ScanOptions::Work& work) {
    if (!scan(node, run, work, path_)) waitDone(run.state);
  }

  void waitDone(const std::atomic<int>& state) {
    for (;;) {
      const uint32_t seen = finished_.load();
      if (state.load(std::memory_order_acquire) == kDone) return;
      callerWaits_.store(true);
      // Sequentially consistent with finish(): it either sees the caller
      // waiting, or the caller sees its count.
      if (state.load() != kDone) finished_.wait(seen);
      callerWaits_.store(false);
    }
  }

  // One finished task less waits for the caller; paused threads go on once
  // half the bound is free again.
  void taken() {
    if (ahead_.fetch_sub(1, std::memory_order_relaxed) == kMaxAhead / 2) {
      { std::lock_guard lock(mu_); }
      cv_.notify_all();
    }
  }

  void finish(std::atomic<int>& state) {
    ahead_.fetch_add(1, std::memory_order_relaxed);
    state.store(kDone);
    finished_.fetch_add(1);
    if (callerWaits_.load()) finished_.notify_all();
  }

  // Lists the folder unless another thread has taken it, then queues its
  // runs and subfolders.
  bool list(const std::shared_ptr<Node>& node) {
    int expected = kWaiting;
    if (!node->state.compare_exchange_strong(expected, kWorking, std::memory_order_acq_rel)) return false;
    Node& n = *node;
    if (!ended()) listFolder(n.path, n.list);
    bool inRun = false;
    for (uint32_t i = 0; i < n.list.entries.size(); ++i) {
      const FolderEntry& e = n.list.entries[i];
      if (e.folder) {
        auto sub = std::make_shared<Node>();
        sub->path = joinPath(n.path, n.list.name(e));
        sub->place = n.place;
        sub->place.push_back(static_cast<uint32_t>(n.items.size()));
        n.items.push_back({true, static_cast<uint32_t>(n.subfolders.size())});
        n.subfolders.push_back(std::move(sub));
        inRun = false;
        continue;
      }
      if (options_.wanted && !options_.wanted(n.list.name(e))) continue;
      if (!inRun || n.runs.back().files.size() == kRunFiles) {
        n.items.push_back({false, static_cast<uint32_t>(n.runs.size())});
        n.runs.emplace_back();
        inRun = true;
      }
      n.runs.back().files.push_back(i);
    }
    {
      std::lock_guard lock(mu_);
      for (uint32_t i = 0; i < n.items.size(); ++i) {
        const Node::Item& item = n.items[i];
        if (item.folder) {
          tasks_.push({n.subfolders[item.index], -1, n.subfolders[item.index]->place});
        } else {
          std::vector<uint32_t> place = n.place;
          place.push_back(i);
          tasks_.push({node, static_cast<int>(item.index), std::move(place)});
        }
      }
      if (sleepers_ == 0 && threads_.size() < options_.threads && !n.items.empty() && !closed_.load()) {
        threads_.emplace_back([this] { run(); });
      }
    }
    if (sleepers_ > 0) cv_.notify_all();
    finish(n.state);
    return true;
  }

  // Scans the run's files unless another thread has taken it.
  bool scan(Node& node, Run& run, const ScanOptions::Work& work, std::string& path) {
    int expected = kWaiting;
    if (!run.state.compare_exchange_strong(expected, kWorking, std::memory_order_acq_rel)) return false;
    run.results.resize(run.files.size());
    size_t lines = 0;
    for (size_t i = 0; i < run.files.size() && lines < options_.maxLines && !ended(); ++i) {
      path.assign(node.path);
      if (path.back() != '/') path += '/';
      path += node.list.name(node.list.entries[run.files[i]]);
      work(path, options_.maxLines - lines, run.results[i]);
      lines += run.results[i].ends.size();
    }
    finish(run.state);
    return true;
  }

  std::optional<Task> pop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (ended()) return std::nullopt;
      if (!tasks_.empty() && ahead_.load(std::memory_order_relaxed) < kMaxAhead) {
        Task t = tasks_.top();
        tasks_.pop();
        return t;
      }
      ++sleepers_;
      cv_.wait(lock);
      --sleepers_;
    }
  }

  void run() {
    const ScanOptions::Work work = options_.makeWorker();
    std::string path;
    while (std::optional<Task> t = pop()) {
      if (t->run < 0) list(t->node);
      else scan(*t->node, t->node->runs[static_cast<size_t>(t->run)], work, path);
    }
  }

  const ScanOptions& options_;
  const std::atomic<bool>& stop_;
  std::string path_;  // the calling thread's path buffer
  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Task> tasks_;  // the one the walk needs soonest on top
  std::vector<std::thread> threads_;
  std::atomic<int> sleepers_ = 0;
  std::atomic<int> ahead_ = 0;
  std::atomic<uint32_t> finished_ = 0;  // tasks finished so far, to wait on
  std::atomic<bool> callerWaits_ = false;
  std::atomic<bool> closed_ = false;  // the caller has all it wants
};

}  // namespace

void orderedScan(const std::string& folder, const ScanOptions& options, const std::atomic<bool>& stop,
                 const std::function<bool(const ScanResult&)>& take) {
  Scan scan(options, stop);
  scan.inOrder(folder, take);
}

}  // namespace varnix
