/*
 * Loads and rewrites the versions preferences file under one process-wide mutex, so
 * changeGitPrefs' read, change and write cannot interleave with another load or change in this
 * process. readLocked parses the file through parsePrefs. A missing file yields defaults, and
 * unparsable bytes are kept so the change path can copy them aside before overwriting.
 */
#include "versions/git_prefs.h"

#include <mutex>

#include "base/atomic_write.h"
#include "base/file_read.h"
#include "base/json.h"
#include "platform/data_dir.h"

namespace varnix {

namespace {

// A function-local static, built on first use and shared by every caller.
std::mutex& prefsLock() {
  static std::mutex mu;
  return mu;
}

std::filesystem::path prefsPath() { return dataDir() / "git.json"; }

// Empty preferences, and false, when the bytes are not a preferences object.
bool parsePrefs(const std::string& bytes, gitPrefs& out) {
  // Parsing without exceptions: invalid text comes back as a discarded value instead of throwing.
  json j = json::parse(bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  out.login = memberString(j, "login").value_or("");
  out.id = memberInt(j, "id").value_or(0);
  if (const json* list = findMember(j, "auto"); list != nullptr && list->is_array()) {
    for (const json& item : *list) {
      // Entries that are not strings are dropped silently.
      if (item.is_string()) out.autoFolders.push_back(item.get<std::string>());
    }
  }
  return true;
}

struct readPrefs {
  gitPrefs prefs;
  // The file exists but could not be understood.
  bool damaged = false;
  std::string bytes;
};

readPrefs readLocked() {
  readPrefs out;
  auto bytes = readFileBytes(prefsPath());
  // A missing or unreadable file gives defaults with damaged false, so no backup is written.
  if (!bytes) return out;
  if (!parsePrefs(*bytes, out.prefs)) {
    out.prefs = {};
    out.damaged = true;
    out.bytes = std::move(*bytes);
  }
  return out;
}

}  // namespace

gitPrefs loadGitPrefs() {
  std::lock_guard lock(prefsLock());
  return readLocked().prefs;
}

Status changeGitPrefs(const std::function<void(gitPrefs&)>& change) {
  std::lock_guard lock(prefsLock());
  readPrefs got = readLocked();
  if (got.damaged) {
    // A failed backup aborts before `change` runs, so the damaged bytes are never overwritten
    // unsaved.
    if (auto kept = writeAtomic(prefsPath().string() + ".kaputt", got.bytes); !kept) return kept;
  }
  change(got.prefs);
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // Empty or zero fields are left out; all-default preferences are written as "{}".
  if (!got.prefs.login.empty()) j["login"] = got.prefs.login;
  if (got.prefs.id != 0) j["id"] = got.prefs.id;
  if (!got.prefs.autoFolders.empty()) j["auto"] = got.prefs.autoFolders;
  return writeAtomic(prefsPath(), j.dump(2) + "\n");
}

}  // namespace varnix
