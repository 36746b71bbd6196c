// The session list with what each file held when it was last read.
#include "store/session_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "base/log.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "platform/folder_watch.h"
#include "store/session_list_index.h"

namespace varnix {

namespace {

constexpr std::string_view kSuffix = ".json";

// What this process knows of one sessions folder. The watch, started before
// the folder is looked through, names every file changed since; without one
// (or when it lost track) every file is looked at again.
struct listState {
  std::mutex mu;
  std::filesystem::path dir;
  ListedSessions files;
  std::unique_ptr<FolderWatch> watch;
  // The index file was read for `dir`.
  bool loaded = false;
  // `files` differs from the index file.
  bool dirty = false;
};

listState& sessionListState() {
  static listState s;
  return s;
}

int64_t millis(SessionTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

SessionInfo headerOf(const Session& session) {
  SessionInfo info;
  info.ID = session.ID;
  info.Folder = session.Folder;
  info.Chat = session.Chat;
  info.Title = session.Title;
  info.Updated = millis(session.Updated);
  return info;
}

// The state for the data folder in use; a test (or a user) who moved it gets
// a fresh one, read from that folder's index.
listState& stateFor(const std::filesystem::path& dir, const std::unique_lock<std::mutex>&) {
  listState& s = sessionListState();
  if (s.loaded && s.dir == dir) return s;
  s.dir = dir;
  s.watch.reset();
  auto index = readSessionIndex(sessionIndexFile());
  s.dirty = !index.has_value();
  s.files = index ? std::move(*index) : ListedSessions{};
  s.loaded = true;
  return s;
}

struct sessionFileStat {
  std::string id;
  struct stat st;
};

std::optional<struct stat> regularFile(int dirFd, const char* name) {
  struct stat st {};
  if (::fstatat(dirFd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st;
}

// Of `names` (every "*.json" file of the folder when nothing is given), the
// sessions whose files are there, with what the file system says of them.
std::vector<sessionFileStat> sessionFiles(const std::filesystem::path& dir,
                                          const std::optional<std::vector<std::string>>& names) {
  std::vector<sessionFileStat> files;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return files;
  const auto add = [&](std::string_view name) {
    if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return;
    const std::string file(name);
    if (auto st = regularFile(::dirfd(d), file.c_str())) {
      files.push_back({file.substr(0, file.size() - kSuffix.size()), *st});
    }
  };
  if (names) {
    for (const std::string& name : *names) add(name);
  } else {
    while (const dirent* e = ::readdir(d)) add(e->d_name);
  }
  ::closedir(d);
  return files;
}

// A session file that the listing has to parse, and what came of it.
struct fileToRead {
  std::string id;
  struct stat st;
  // Nothing when the file could not be loaded.
  std::optional<SessionInfo> info;
  // Without a query every loaded session counts as a hit.
  std::optional<std::string> match;
};

void readOne(fileToRead& file, const std::string& query) {
  auto session = loadSession(file.id);
  if (!session) return;
  file.info = headerOf(*session);
  file.match = query.empty() ? std::optional<std::string>(std::string()) : findInSession(*session, query);
}

// Parsing dominates a first listing and every search, so the files are shared
// out among a few threads; each keeps only the header and the hit.
void readAll(std::vector<fileToRead>& files, const std::string& query) {
  constexpr size_t kFilesPerThread = 32;
  const size_t threads = std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), 8,
                                           (files.size() + kFilesPerThread - 1) / kFilesPerThread});
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i = next++; i < files.size(); i = next++) readOne(files[i], query);
  };
  std::vector<std::jthread> helpers;
  try {
    for (size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // No thread to be had: the ones running, this one included, share the rest.
  }
  work();
}

void storeIndex(listState& s) {
  if (!s.dirty) return;
  // A listing of a data folder that has no sessions and never had an index
  // leaves it untouched.
  std::error_code ec;
  if (s.files.empty() && !std::filesystem::exists(sessionIndexFile(), ec)) return;
  if (auto written = writeSessionIndex(sessionIndexFile(), s.files); !written) {
    // Only the next start pays for it: it reads the session files again.
    logLine(LogLevel::Warn, "Sitzungsliste speichern: " + written.error().text());
    return;
  }
  s.dirty = false;
}

}  // namespace

nlohmann::ordered_json toJson(const SessionInfo& info) {
  nlohmann::ordered_json j;
  j["id"] = info.ID;
  j["folder"] = info.Folder;
  j["chat"] = info.Chat;
  j["title"] = info.Title;
  j["updated"] = info.Updated;
  j["busy"] = info.Busy;
  j["waiting"] = info.Waiting;
  j["match"] = info.Match;
  j["project"] = info.Project;
  j["pinned"] = info.Pinned;
  j["archived"] = info.Archived;
  return j;
}

std::vector<SessionInfo> listSessions(std::string_view query) {
  const std::string q = toLower(trimSpace(query));
  const std::filesystem::path dir = sessionDir();
  std::unique_lock lock(sessionListState().mu);
  listState& s = stateFor(dir, lock);

  std::optional<std::vector<std::string>> changed = s.watch ? s.watch->changed() : std::nullopt;
  if (!changed) s.watch = std::make_unique<FolderWatch>(dir);
  // A search reads every file anyway.
  if (!q.empty()) changed.reset();
  const bool whole = !changed;

  std::vector<fileToRead> toRead;
  std::unordered_set<std::string> present;
  for (auto& [id, st] : sessionFiles(dir, changed)) {
    present.insert(id);
    auto known = s.files.find(id);
    if (q.empty() && known != s.files.end() && known->second.stamp == stampOfFile(st)) continue;
    toRead.push_back({std::move(id), st, {}, {}});
  }
  // Sessions deleted behind this process's back (or named by the watch and
  // gone) leave the list.
  const size_t before = s.files.size();
  if (whole) {
    std::erase_if(s.files, [&](const auto& entry) { return !present.contains(entry.first); });
  } else {
    for (const std::string& name : *changed) {
      if (name.size() > kSuffix.size() && name.ends_with(kSuffix)) {
        const std::string id = name.substr(0, name.size() - kSuffix.size());
        if (!present.contains(id)) s.files.erase(id);
      }
    }
  }
  s.dirty = s.dirty || s.files.size() != before;

  readAll(toRead, q);
  std::vector<SessionInfo> out;
  for (fileToRead& file : toRead) {
    ListedSession listed{stampOfFile(file.st), file.info};
    if (auto known = s.files.find(file.id); known == s.files.end() || known->second != listed) {
      s.files.insert_or_assign(file.id, std::move(listed));
      s.dirty = true;
    }
    if (!q.empty() && file.info && file.match) {
      file.info->Match = std::move(*file.match);
      out.push_back(std::move(*file.info));
    }
  }
  storeIndex(s);
  if (q.empty()) {
    out.reserve(s.files.size());
    for (const auto& [id, listed] : s.files) {
      if (listed.info) out.push_back(*listed.info);
    }
  }
  lock.unlock();
  std::sort(out.begin(), out.end(), [](const SessionInfo& a, const SessionInfo& b) { return a.Updated > b.Updated; });
  return out;
}

void listedSessionWritten(const Session& session) {
  auto file = sessionFile(session.ID);
  if (!file) return;
  // A writer never waits for a listing (a search reads every file): when one
  // runs, the watch tells the next listing of this file instead.
  std::unique_lock lock(sessionListState().mu, std::try_to_lock);
  listState& s = sessionListState();
  // Nothing listed yet in this process: the first listing reads the folder
  // anyway.
  if (!lock || !s.loaded || s.dir != file->parent_path()) return;
  struct stat st {};
  if (::stat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  s.files.insert_or_assign(session.ID, ListedSession{stampOfFile(st), headerOf(session)});
  s.dirty = true;
}

void listedSessionDeleted(std::string_view id) {
  auto file = sessionFile(id);
  if (!file) return;
  std::unique_lock lock(sessionListState().mu, std::try_to_lock);
  listState& s = sessionListState();
  if (!lock || !s.loaded || s.dir != file->parent_path()) return;
  if (s.files.erase(std::string(id)) > 0) s.dirty = true;
}

}  // namespace varnix
