#include "versions/folder_looks.h"

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/log.h"

namespace varnix {

namespace {

// At most this many folders are tested at once. Threads are dear to start on
// a busy machine; a folder that hangs holds only the worker testing it.
constexpr size_t kWorkers = 16;

struct look {
  bool missing = false;
  bool git = false;
};

look lookAtFolder(const std::string& folder) {
  look out;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    // Only "does not exist" counts; a drive that refuses us is not missing.
    out.missing = errno == ENOENT || errno == ENOTDIR;
    return out;
  }
  out.git = ::lstat((folder + "/.git").c_str(), &st) == 0;
  return out;
}

}  // namespace

// Shared by the asking call and its workers; workers that answer late write
// into it after the caller has gone, so it lives as long as the last of them.
struct folderLooks::answers {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> folders;
  std::deque<std::optional<look>> got;
  size_t next = 0;
  size_t answered = 0;
  size_t workers = 0;

  void work() {
    std::unique_lock lock(mu);
    while (next < folders.size()) {
      const size_t i = next++;
      const std::string folder = folders[i];
      lock.unlock();
      const look l = lookAtFolder(folder);
      lock.lock();
      got[i] = l;
      if (++answered == folders.size()) cv.notify_all();
    }
    --workers;
  }
};

folderLooks::folderLooks(std::chrono::milliseconds limit)
    : shared_(std::make_shared<answers>()), deadline_(std::chrono::steady_clock::now() + limit) {}

folderLooks::~folderLooks() = default;

void folderLooks::add(const std::string& folder) {
  std::lock_guard lock(shared_->mu);
  shared_->folders.push_back(folder);
  shared_->got.emplace_back();
}

void folderLooks::start() {
  std::lock_guard lock(shared_->mu);
  const size_t waiting = shared_->folders.size() - shared_->next;
  while (shared_->workers < kWorkers && shared_->workers < waiting) {
    try {
      std::thread([shared = shared_] { shared->work(); }).detach();
      ++shared_->workers;
    } catch (const std::system_error& e) {
      // The running workers take the rest; with none, the folders stay unanswered.
      logLine(LogLevel::Warn, std::string("Ordnerprüfung nicht gestartet: ") + e.what());
      return;
    }
  }
}

void folderLooks::fill(std::vector<ProjectInfo>& items) {
  std::unique_lock lock(shared_->mu);
  const size_t asked = shared_->folders.size();
  shared_->cv.wait_until(lock, deadline_, [&] { return shared_->answered == asked; });
  for (size_t i = 0; i < items.size() && i < asked; ++i) {
    if (!shared_->got[i]) continue;
    items[i].Missing = shared_->got[i]->missing;
    items[i].Git = shared_->got[i]->git;
  }
}

}  // namespace varnix
