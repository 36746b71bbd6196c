/*
 * Writes leveled log lines to standard error. The threshold is an atomic created on first use from
 * VARNIX_LOG, so every thread sees a setLogLevel change. Lines below the threshold are dropped
 * before any formatting.
 */
#include "base/log.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

namespace varnix {

namespace {

LogLevel levelFromEnvironment() {
  const char* raw = std::getenv("VARNIX_LOG");
  const std::string_view v = raw == nullptr ? "" : raw;
  if (v == "debug") return LogLevel::Debug;
  if (v == "warn") return LogLevel::Warn;
  if (v == "error") return LogLevel::Error;
  return LogLevel::Info;
}

std::atomic<LogLevel>& level() {
  // A function-local static: the environment is read once, on the first call, and its
  // initialization is thread-safe.
  static std::atomic<LogLevel> current{levelFromEnvironment()};
  return current;
}

std::string_view levelName(LogLevel l) {
  switch (l) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  return "INFO";
}

std::string utcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return out;
}

}  // namespace

LogLevel logLevel() { return level().load(); }

void setLogLevel(LogLevel l) { level().store(l); }

void logLine(LogLevel l, std::string_view text) {
  if (l < logLevel()) return;
  std::string line = "varnix " + utcNow() + " " + std::string(levelName(l)) + " ";
  line += text;
  line += '\n';
  // One write: lines from several threads stay whole.
  for (size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void logError(LogLevel l, std::string_view what, const Error& error) {
  logLine(l, std::string(what) + ": " + error.text());
}

}  // namespace varnix
