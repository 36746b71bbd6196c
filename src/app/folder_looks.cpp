#include "app/folder_looks.h"

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/log.h"

namespace varnix {

namespace {

struct look {
  bool missing = false;
  bool git = false;
};

// Shared by the asking call and its tests; the tests that answer late write
// into it after the caller has gone, so it lives as long as the last of them.
struct answers {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::optional<look>> got;
  size_t count = 0;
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

void lookAt(std::vector<ProjectInfo>& items, std::chrono::milliseconds limit) {
  if (items.empty()) return;
  auto shared = std::make_shared<answers>();
  shared->got.resize(items.size());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (size_t i = 0; i < items.size(); ++i) {
    try {
      std::thread([shared, i, folder = items[i].Folder] {
        const look l = lookAtFolder(folder);
        {
          std::lock_guard lock(shared->mu);
          shared->got[i] = l;
          ++shared->count;
        }
        shared->cv.notify_all();
      }).detach();
    } catch (const std::system_error& e) {
      // Out of threads: this folder stays unlooked, as if it answered late.
      logLine(LogLevel::Warn, std::string("Ordnerprüfung nicht gestartet: ") + e.what());
      std::lock_guard lock(shared->mu);
      ++shared->count;
    }
  }
  std::unique_lock lock(shared->mu);
  shared->cv.wait_until(lock, deadline, [&] { return shared->count == items.size(); });
  for (size_t i = 0; i < items.size(); ++i) {
    if (!shared->got[i]) continue;
    items[i].Missing = shared->got[i]->missing;
    items[i].Git = shared->got[i]->git;
  }
}

}  // namespace varnix
