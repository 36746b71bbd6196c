// The session list with its cache of what each file holds.
#include "store/session_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/trim.h"
#include "base/utf8.h"

namespace varnix {

namespace {

constexpr std::string_view kSuffix = ".json";

struct cachedInfo {
  timespec modified{};
  off_t size = 0;
  // Every save renames a new file into place, so a new inode also means new content.
  ino_t inode = 0;
  SessionInfo info;
};

struct listCache {
  std::mutex mu;
  std::unordered_map<std::string, cachedInfo> entries;
};

listCache& cache() {
  static listCache c;
  return c;
}

bool sameFile(const cachedInfo& entry, const struct stat& st) {
  return entry.modified.tv_sec == st.st_mtim.tv_sec && entry.modified.tv_nsec == st.st_mtim.tv_nsec &&
         entry.size == st.st_size && entry.inode == st.st_ino;
}

int64_t millis(SessionTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

struct sessionFileStat {
  std::string name;
  struct stat st;
};

// The "*.json" files in the folder with what the file system says of them;
// files that vanish or are no plain files are left out.
std::vector<sessionFileStat> sessionFiles(const std::filesystem::path& dir) {
  std::vector<sessionFileStat> files;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return files;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.size() < kSuffix.size() || !name.ends_with(kSuffix)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back({std::string(name), st});
  }
  ::closedir(d);
  return files;
}

// A session file that the listing has to parse, and what came of it.
struct fileToRead {
  std::string path;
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
  SessionInfo info;
  info.ID = session->ID;
  info.Folder = session->Folder;
  info.Chat = session->Chat;
  info.Title = session->Title;
  info.Updated = millis(session->Updated);
  file.info = std::move(info);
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
  std::vector<SessionInfo> out;
  std::vector<fileToRead> toRead;
  listCache& c = cache();
  std::lock_guard lock(c.mu);
  const std::string prefix = dir.string() + "/";
  std::unordered_set<std::string> present;
  for (auto& [name, st] : sessionFiles(dir)) {
    std::string path = prefix + name;
    present.insert(path);
    auto found = c.entries.find(path);
    if (q.empty() && found != c.entries.end() && sameFile(found->second, st)) {
      out.push_back(found->second.info);
      continue;
    }
    name.resize(name.size() - kSuffix.size());
    toRead.push_back({std::move(path), std::move(name), st, {}, {}});
  }
  // Deleted sessions (and those of another data folder) leave the cache.
  std::erase_if(c.entries, [&](const auto& entry) { return !present.contains(entry.first); });
  readAll(toRead, q);
  for (fileToRead& file : toRead) {
    if (!file.info) continue;
    c.entries[file.path] = cachedInfo{file.st.st_mtim, file.st.st_size, file.st.st_ino, *file.info};
    if (!file.match) continue;
    file.info->Match = std::move(*file.match);
    out.push_back(std::move(*file.info));
  }
  std::sort(out.begin(), out.end(), [](const SessionInfo& a, const SessionInfo& b) { return a.Updated > b.Updated; });
  return out;
}

}  // namespace varnix
