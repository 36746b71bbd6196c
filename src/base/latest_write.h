#pragma once
// Keeps one file up to date with the newest content callers queue. The
// content is made and written on a thread of its own, outside the callers'
// locks; contents queued while a write runs are folded into the next write,
// so a burst of changes costs one write, not one each.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"

namespace varnix {

class LatestWrite {
 public:
  // Makes the file's content when its turn to be written comes.
  using Render = std::function<std::string()>;
  // Told of every failed write, on the writing thread, without any lock of
  // this object held, before those waiting for the write return.
  using Failed = std::function<void(const Error&)>;

  explicit LatestWrite(std::filesystem::path file, Failed failed = {});
  // Writes what is still queued, then ends the writing thread.
  ~LatestWrite();
  LatestWrite(const LatestWrite&) = delete;
  LatestWrite& operator=(const LatestWrite&) = delete;

  // Run on the writing thread once this content is on disk; dropped with the
  // content when a newer one replaces it before its write.
  using Written = std::function<void()>;

  // Queues a newer content and returns its number at once; never waits for a write.
  uint64_t queue(Render render, Written written = {});
  // Returns once the content `number` or a newer one is on disk, with the
  // outcome of the write that covered it.
  Status settle(uint64_t number);
  // Waits for everything queued so far.
  Status settle();
  // `settle` for callers that leave a failure to the `failed` callback (or,
  // without one, to the log).
  void flush();
  // Drops what is queued and waits for a running write; nothing is written
  // afterwards (the file is about to be deleted).
  void close();

 private:
  void run();
  // Writes the queued content; `lock` is released while writing.
  void writeQueued(std::unique_lock<std::mutex>& lock);

  const std::filesystem::path file_;
  const Failed failed_;
  std::mutex mu_;
  std::condition_variable cv_;
  Render queued_;
  Written queuedWritten_;
  uint64_t lastNumber_ = 0;
  // The number of the queued content.
  uint64_t queuedNumber_ = 0;
  uint64_t writtenNumber_ = 0;
  std::optional<Error> lastError_;
  bool writing_ = false;
  bool closed_ = false;
  bool stopping_ = false;
  // Empty when no thread could be started: callers then write themselves.
  std::thread thread_;
};

}  // namespace varnix
