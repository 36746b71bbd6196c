/*
 * Keeps one file up to date using one mutex and condition variable, shared by callers and the
 * writing thread. queue replaces the single queued render under a new number. The thread takes it
 * in writeQueued (or a waiting caller does, when no thread started), writes outside the lock, then
 * records the number and outcome and wakes all waiters. settle waits until the written number
 * reaches the one asked for; close drops what is queued and stops further writes.
 */
#include "base/latest_write.h"

#include <exception>
#include <system_error>

#include "base/atomic_write.h"
#include "base/log.h"

namespace varnix {

LatestWrite::LatestWrite(std::filesystem::path file, Failed failed)
    : file_(std::move(file)), failed_(std::move(failed)) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    // Without a thread of its own, whoever waits for the file writes it.
    logLine(LogLevel::Warn, "Schreib-Thread für " + file_.filename().string() + " fehlt: " + e.what());
  }
}

LatestWrite::~LatestWrite() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
    // run returns only once nothing is queued, so a joined thread leaves nothing for the
    // destructor to write.
    return;
  }
  // Without a thread, the last queued content is written here, on the destroying thread.
  std::unique_lock lock(mu_);
  if (queued_) writeQueued(lock);
}

uint64_t LatestWrite::queue(Render render, Written written) {
  std::lock_guard lock(mu_);
  // After close, queue returns 0, a number settle never waits for.
  if (closed_) return 0;
  queued_ = std::move(render);
  queuedWritten_ = std::move(written);
  queuedNumber_ = ++lastNumber_;
  cv_.notify_all();
  return queuedNumber_;
}

Status LatestWrite::settle(uint64_t number) {
  std::unique_lock lock(mu_);
  while (writtenNumber_ < number && !closed_) {
    // With no thread, the waiter writes the queued content itself; while another caller is
    // writing, it waits for that write instead.
    if (!thread_.joinable() && !writing_ && queued_) {
      writeQueued(lock);
      continue;
    }
    cv_.wait(lock);
  }
  // The outcome is the latest write's, whose number is at least the one asked for.
  if (lastError_ && writtenNumber_ >= number) return fail(*lastError_);
  return {};
}

Status LatestWrite::settle() {
  uint64_t number = 0;
  {
    std::lock_guard lock(mu_);
    number = lastNumber_;
  }
  return settle(number);
}

void LatestWrite::flush() {
  // A failure is logged only without a failed callback; with one, the callback was already told on
  // the writing thread.
  if (auto done = settle(); !done && !failed_) logError(LogLevel::Warn, "Datei " + file_.string() + " schreiben", done.error());
}

void LatestWrite::close() {
  std::unique_lock lock(mu_);
  closed_ = true;
  queued_ = nullptr;
  queuedWritten_ = nullptr;
  // Waits for a running write to end, so the file is not touched after close returns.
  cv_.wait(lock, [&] { return !writing_; });
  cv_.notify_all();
}

void LatestWrite::run() {
  std::unique_lock lock(mu_);
  while (true) {
    cv_.wait(lock, [&] { return static_cast<bool>(queued_) || stopping_; });
    // Waking without content means stopping_ was set, so the thread ends only with an empty queue.
    if (!queued_) return;
    writeQueued(lock);
  }
}

void LatestWrite::writeQueued(std::unique_lock<std::mutex>& lock) {
  Render render = std::move(queued_);
  queued_ = nullptr;
  Written done = std::move(queuedWritten_);
  queuedWritten_ = nullptr;
  // The number is taken together with the content, so writtenNumber_ marks exactly what this write
  // covered; contents queued meanwhile get higher numbers.
  const uint64_t number = queuedNumber_;
  writing_ = true;
  lock.unlock();
  Status written;
  try {
    // render runs outside the lock, so callers can queue while the content is made and written.
    written = writeAtomic(file_, render());
  } catch (const std::exception& e) {
    written = fail("Datei " + file_.string() + " schreiben: " + e.what());
  }
  // Told before the waiters wake: whoever waited knows the failure was reported.
  if (!written && failed_) failed_(written.error());
  if (written && done) done();
  lock.lock();
  writing_ = false;
  writtenNumber_ = number;
  lastError_ = written ? std::nullopt : std::optional<Error>(written.error());
  cv_.notify_all();
}

}  // namespace varnix
