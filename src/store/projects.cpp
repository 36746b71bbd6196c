/*
 * Reads and writes the project registry, a JSON array of entries keyed by folder. Every access
 * takes one process-wide mutex. readLocked returns the cached list while the file's device, inode,
 * size and modification time match the last ones seen, and parses the file otherwise.
 * changeProject is the one writer: it reads the list, changes or appends one entry, writes the
 * whole list atomically and caches it under the new file's stamp. projectIndex looks up loaded
 * entries by cleaned folder.
 */
#include "store/projects.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>

#include "base/atomic_write.h"
#include "base/clean_path.h"
#include "base/file_read.h"
#include "base/log.h"
#include "platform/data_dir.h"
#include "store/broken_copy.h"

namespace varnix {

namespace {

// Serialises every read and write of the file; the backend's lock may be held
// while taking it, never the reverse.
std::mutex& registryLock() {
  static std::mutex mu;
  return mu;
}

// What the file looked like when it was last read or written; a change by
// anyone else shows in one of these.
struct fileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  // Nanoseconds since 1970, so two writes within the same second still differ where the file
  // system keeps finer times.
  int64_t modified = 0;
  bool operator==(const fileStamp&) const = default;
};

std::optional<fileStamp> stampOf(const std::filesystem::path& path) {
  struct stat st {};
  // Any stat failure, a missing file included, gives no stamp, and readLocked then never uses the
  // cache.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return fileStamp{st.st_dev, st.st_ino, st.st_size,
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The list last read, so that the window's frequent listings skip the parse.
struct cachedRegistry {
  std::filesystem::path path;
  std::optional<fileStamp> stamp;
  // Callers receive copies of this list, so none of them can change the cache.
  std::vector<projectEntry> entries;
};

cachedRegistry& cache() {
  static cachedRegistry c;
  return c;
}

struct readRegistry {
  std::vector<projectEntry> entries;
  // The file exists but is no registry: its bytes, to keep before writing over it.
  std::optional<std::string> damaged;
};

std::optional<projectEntry> entryFromJson(const json& j) {
  if (!j.is_object()) return std::nullopt;
  auto folder = memberString(j, "folder");
  // An item without a non-empty folder string is dropped; missing members fall back to their
  // defaults.
  if (!folder || folder->empty()) return std::nullopt;
  projectEntry e;
  e.Folder = *folder;
  e.Name = memberString(j, "name").value_or("");
  e.Pinned = memberBool(j, "pinned").value_or(false);
  e.Archived = memberBool(j, "archived").value_or(false);
  e.Created = memberInt(j, "created").value_or(0);
  return e;
}

// Lock held.
readRegistry readLocked() {
  const std::filesystem::path path = projectsPath();
  const std::optional<fileStamp> stamp = stampOf(path);
  cachedRegistry& c = cache();
  // The path is compared too, because the data folder may differ between calls.
  if (stamp && c.stamp == stamp && c.path == path) return {c.entries, std::nullopt};

  readRegistry out;
  auto bytes = readFileBytes(path);
  if (!bytes) {
    // A missing file is the normal empty registry and is not logged. Other read errors are logged
    // and also give an empty list, but without `damaged`, so no copy is kept before the next
    // write.
    if (!bytes.error().is(ErrorKind::NotFound)) logError(LogLevel::Warn, "projects.json lesen", bytes.error());
    return out;
  }
  json j = json::parse(*bytes, nullptr, false);
  // The cache is not updated on this path, so every later call parses the damaged file again.
  if (j.is_discarded() || !j.is_array()) {
    logLine(LogLevel::Warn, "projects.json ist beschädigt; die Projektliste beginnt leer");
    out.damaged = std::move(*bytes);
    return out;
  }
  // Items that are no valid entries are skipped, so one bad item does not empty the list.
  for (const json& item : j) {
    if (auto e = entryFromJson(item)) out.entries.push_back(std::move(*e));
  }
  // Only a good parse is cached, under the stamp taken before reading. If the file changed between
  // the stat and the read, the next stamp differs and the file is read again.
  c = {path, stamp, out.entries};
  return out;
}

std::string encode(const std::vector<projectEntry>& entries) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const projectEntry& e : entries) {
    // Only the folder is always written; members at their defaults are left out, and entryFromJson
    // reads them back as those same defaults.
    nlohmann::ordered_json j{{"folder", e.Folder}};
    if (!e.Name.empty()) j["name"] = e.Name;
    if (e.Pinned) j["pinned"] = true;
    if (e.Archived) j["archived"] = true;
    if (e.Created != 0) j["created"] = e.Created;
    list.push_back(std::move(j));
  }
  return list.dump(2) + "\n";
}

}  // namespace

std::string projectEntry::title() const { return Name.empty() ? folderTitle(Folder) : Name; }

nlohmann::ordered_json toJson(const ProjectInfo& info) {
  return {{"folder", info.Folder},   {"name", info.Name},       {"pinned", info.Pinned},
          {"archived", info.Archived}, {"sessions", info.Sessions}, {"updated", info.Updated},
          {"busy", info.Busy},       {"waiting", info.Waiting}, {"git", info.Git},
          {"missing", info.Missing}};
}

std::string folderTitle(const std::string& folder) {
  const std::string clean = cleanPath(folder);
  // When the cleaned path has no file name, the title is the folder exactly as passed in, not the
  // cleaned form.
  std::string name = std::filesystem::path(clean).filename().string();
  return name.empty() ? folder : name;
}

std::filesystem::path projectsPath() { return dataDir() / "projects.json"; }

std::vector<projectEntry> loadProjects() {
  std::lock_guard lock(registryLock());
  return readLocked().entries;
}

Status changeProject(const std::string& folder, const std::function<void(projectEntry&)>& change) {
  std::lock_guard lock(registryLock());
  readRegistry got = readLocked();
  // Set aside first, because a damaged file gave no entries and the write below replaces it with a
  // list holding only this folder's entry.
  if (got.damaged) keepBrokenCopy(projectsPath(), *got.damaged);

  const std::string clean = cleanPath(folder);
  projectEntry* entry = nullptr;
  for (projectEntry& e : got.entries) {
    // Folders are compared in cleaned form, so one folder written two ways finds the same entry;
    // the first match wins.
    if (cleanPath(e.Folder) == clean) {
      entry = &e;
      break;
    }
  }
  if (entry == nullptr) {
    projectEntry fresh;
    fresh.Folder = clean;
    got.entries.push_back(std::move(fresh));
    entry = &got.entries.back();
  }
  // The callback runs under the registry lock; the mutex is not recursive, so calling loadProjects
  // or changeProject from it would deadlock.
  change(*entry);

  const std::filesystem::path path = projectsPath();
  std::error_code ec;
  // The error of this call is not checked; a folder that cannot be made shows up as the write's
  // failure.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (auto written = writeAtomic(path, encode(got.entries)); !written) {
    // After a failed write the file's contents are unknown, so the cache is cleared and the next
    // read parses whatever is there.
    cache() = {};
    return written;
  }
  // The list just written is cached under the new file's stamp, so the next listing needs no
  // parse.
  cache() = {path, stampOf(path), std::move(got.entries)};
  return {};
}

Status unarchive(const std::string& folder) {
  if (folder.empty()) return {};
  // This check reads the list once and changeProject reads it again under its own lock. A folder
  // that has no entry, or an entry that is not archived, causes no write, so no entry is created
  // for it.
  const projectIndex index(loadProjects());
  const projectEntry* e = index.find(folder);
  if (e == nullptr || !e->Archived) return {};
  return changeProject(folder, [](projectEntry& entry) { entry.Archived = false; });
}

projectIndex::projectIndex(std::vector<projectEntry> entries) : entries_(std::move(entries)) {
  byFolder_.reserve(entries_.size());
  // try_emplace keeps the first of any entries whose cleaned folders are equal, which matches the
  // first-match rule of changeProject.
  for (size_t i = 0; i < entries_.size(); ++i) byFolder_.try_emplace(cleanPath(entries_[i].Folder), i);
}

const projectEntry* projectIndex::find(const std::string& folder) const {
  auto it = byFolder_.find(cleanPath(folder));
  // The pointer points into entries_ and is valid only while this index lives.
  return it == byFolder_.end() ? nullptr : &entries_[it->second];
}

std::string projectIndex::titleOf(const std::string& folder) const {
  const projectEntry* e = find(folder);
  return e != nullptr ? e->title() : folderTitle(folder);
}

}  // namespace varnix
