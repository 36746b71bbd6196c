/*
 * Hands out session ids, maps them to files in the sessions folder, and saves, loads and deletes
 * those files. Every path is formed through sessionFile, which accepts only digits and hyphens, so
 * an id never carries a slash or a dot. Saving and deleting tell the session list only after the
 * file operation succeeded. Conversion to and from JSON is done by encodeSession and
 * decodeSession.
 */
#include "store/session.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "base/atomic_write.h"
#include "base/file_read.h"
#include "base/json.h"
#include "base/log.h"
#include "platform/data_dir.h"
#include "store/checkpoints.h"
#include "store/session_list.h"

namespace varnix {

namespace {

// Microseconds since 1970 of the newest id handed out by this process.
std::atomic<int64_t> lastIDMicros{0};

int64_t uniqueMicros(SessionTime now) {
  int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  int64_t last = lastIDMicros.load();
  // Two sessions made in the same microsecond would share a file.
  while (true) {
    // A clock reading at or before the last id moves one microsecond past it: with last = 1000 and
    // the clock at 1000, the id is 1001.
    const int64_t next = micros > last ? micros : last + 1;
    // On failure compare_exchange_weak reloads `last`, so the next pass builds on the newer id
    // another thread stored; spurious failures only loop once more.
    if (lastIDMicros.compare_exchange_weak(last, next)) return next;
  }
}

}  // namespace

bool validSessionID(std::string_view id) {
  if (id.empty()) return false;
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::string newSessionID() {
  const int64_t micros = uniqueMicros(std::chrono::system_clock::now());
  // The seconds give the local date and time; the last six digits are the microseconds within that
  // second.
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char id[64];
  std::snprintf(id, sizeof id, "%04d%02d%02d-%02d%02d%02d-%06lld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<long long>(micros % 1000000));
  return id;
}

std::filesystem::path sessionDir() { return dataDir() / "sessions"; }

Result<std::filesystem::path> sessionFile(std::string_view id) {
  if (!validSessionID(id)) return fail(std::string(kBadSessionID));
  return sessionDir() / (std::string(id) + ".json");
}

Session newSession(const std::string& folder) {
  Session s;
  s.ID = newSessionID();
  s.Folder = folder;
  s.Updated = std::chrono::system_clock::now();
  return s;
}

Status saveSession(const Session& session) {
  auto path = sessionFile(session.ID);
  if (!path) return fail(path.error());
  // The list is told only after a successful write, so it does not hold a session that is missing
  // from disk.
  if (auto written = writeAtomic(*path, encodeSession(session)); !written) return written;
  listedSessionWritten(session);
  return {};
}

Result<Session> loadSession(std::string_view id) {
  auto path = sessionFile(id);
  if (!path) return fail(path.error());
  auto text = readFileBytes(*path);
  if (!text) return fail(text.error());
  auto session = decodeSession(*text);
  if (!session) {
    // A parse failure is both logged and returned, wrapped in a message naming the id.
    logJsonFailure("Sitzung " + std::string(id), session.error());
    return fail(Error::wrap("Sitzung " + std::string(id) + " ist beschädigt: %w", session.error()));
  }
  // The id comes from the file name, not from the file's own "id" member.
  session->ID = std::string(id);
  return session;
}

Status deleteSession(std::string_view id) {
  auto path = sessionFile(id);
  if (!path) return fail(path.error());
  // Left-over checkpoints cost only space; the session goes either way.
  std::error_code ec;
  // With an error_code remove_all does not throw, and a missing checkpoint folder is not an error.
  std::filesystem::remove_all(checkpointDir(id), ec);
  if (ec) logLine(LogLevel::Warn, "Sicherungen der Sitzung " + std::string(id) + " löschen: " + ec.message());
  // std::remove sets errno when it fails, and errnoError turns that into the returned error.
  if (std::remove(path->c_str()) != 0) {
    return fail(errnoError("Sitzung " + std::string(id) + " löschen", errno));
  }
  listedSessionDeleted(id);
  return {};
}

}  // namespace varnix
