/*
 * Keeps the session's change records in memory and in "index.json", and each content as a blob
 * under "blobs" named by its SHA-256. `apply` and `record` append records under `mu`, queue a copy
 * of the whole list for the background index write, then wait for that write. If the save fails,
 * `forget` takes the added records back out. `apply` holds its path through `pathTurn` and changes
 * the file only after the record is saved. Both clear the redo state on success.
 */
#include "store/checkpoints.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/atomic_write.h"
#include "base/file_read.h"
#include "base/log.h"
#include "base/sha256.h"
#include "platform/data_dir.h"

namespace varnix {

namespace {

// Exactly 64 characters from 0-9 and a-f; upper-case hex or 63 characters fails.
bool isHash(std::string_view s) {
  if (s.size() != 64) return false;
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A record as stored; nothing when the entry is damaged.
std::optional<change> changeFromJson(const json& item) {
  // A missing or non-integer turn, or a missing or empty path, drops the entry.
  if (!item.is_object()) return std::nullopt;
  const auto turn = item.find("turn");
  const auto path = item.find("path");
  const auto before = item.find("before");
  const auto after = item.find("after");
  if (turn == item.end() || !turn->is_number_integer()) return std::nullopt;
  if (path == item.end() || !path->is_string() || path->get_ref<const std::string&>().empty()) return std::nullopt;
  change c;
  c.Turn = turn->get<int>();
  c.Path = path->get<std::string>();
  // A field left out stays empty, meaning no file on that side; a present one must be a string,
  // either empty or a hash, or the whole entry is dropped.
  for (auto [field, out] : {std::pair{before, &c.Before}, std::pair{after, &c.After}}) {
    if (field == item.end()) continue;
    if (!field->is_string()) return std::nullopt;
    *out = field->get<std::string>();
    if (!out->empty() && !isHash(*out)) return std::nullopt;
  }
  // A command or big of the wrong type is ignored rather than dropping the entry.
  if (const auto command = item.find("command"); command != item.end() && command->is_string()) {
    c.Command = command->get<std::string>();
  }
  if (const auto big = item.find("big"); big != item.end() && big->is_boolean()) c.Big = big->get<bool>();
  return c;
}

Error backupFailed(Error cause) { return Error::wrap("Sicherung vor der Änderung fehlgeschlagen: %w", std::move(cause)); }

}  // namespace

void to_json(json& out, const UndoFile& f) {
  out = json{{"path", f.Path}, {"delete", f.Delete}, {"conflict", f.Conflict}};
}

void to_json(json& out, const FileChange& f) {
  out = json{{"path", f.Path},     {"status", f.Status}, {"old", f.Old},
             {"new", f.New},       {"hidden", f.Hidden}, {"command", f.Command}};
}

// fromTurn(3) takes turns 3, 4 and 5 but not 2.
Selection fromTurn(int turn) {
  return [turn](const change& c) { return c.Turn >= turn; };
}

Selection onPath(std::string path) {
  return [path = std::move(path)](const change& c) { return c.Path == path; };
}

std::filesystem::path checkpointDir(std::string_view sessionID) { return dataDir() / "checkpoints" / sessionID; }

Checkpoints::Checkpoints(std::filesystem::path folder)
    : dir(std::move(folder)), index(dir / "index.json", [](const Error& e) {
        logError(LogLevel::Warn, "Liste der Sicherungen speichern", e);
      }) {}

// Holds a path for one `apply`: a second change of the same path waits, so
// that its "before" is the first one's "after".
class Checkpoints::pathTurn {
 public:
  // Blocks until no other pathTurn holds the same path, then claims it; different paths never wait
  // on each other.
  pathTurn(Checkpoints& store, std::string path) : store_(store), path_(std::move(path)) {
    std::unique_lock lock(store_.pathsMu);
    store_.pathsFree.wait(lock, [&] { return !store_.busyPaths.contains(path_); });
    store_.busyPaths.insert(path_);
  }
  ~pathTurn() {
    {
      std::lock_guard lock(store_.pathsMu);
      store_.busyPaths.erase(path_);
    }
    store_.pathsFree.notify_all();
  }
  pathTurn(const pathTurn&) = delete;
  pathTurn& operator=(const pathTurn&) = delete;

 private:
  Checkpoints& store_;
  std::string path_;
};

std::shared_ptr<Checkpoints> openCheckpoints(const std::filesystem::path& folder) {
  auto cp = std::make_shared<Checkpoints>(folder);
  auto text = readFileBytes(folder / "index.json");
  // A damaged entry is skipped on its own, and the entries around it are kept.
  if (!text) return cp;
  auto parsed = parseJson(*text);
  if (!parsed || !parsed->is_array()) return cp;
  for (const json& item : *parsed) {
    if (auto c = changeFromJson(item)) cp->list.push_back(std::move(*c));
  }
  return cp;
}

std::filesystem::path Checkpoints::blobPath(const std::string& hash) const { return dir / "blobs" / hash; }

Result<std::string> Checkpoints::store(std::string_view data) {
  std::string hash = sha256Hex(data);
  struct stat st {};
  // A blob never changes once written, so an existing name is the same content
  // (unless a crash cut short one that was not flushed yet).
  if (::lstat(blobPath(hash).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size == static_cast<off_t>(data.size())) {
    // Same name and same size count as already stored; a size mismatch, such as a cut-short blob,
    // is written again below.
    return hash;
  }
  if (auto written = writeAtomic(blobPath(hash), data); !written) return fail(written.error());
  return hash;
}

Result<std::string> Checkpoints::load(const std::string& hash) const {
  // A name that is not 64 hex characters is refused before it is joined to the blob folder.
  if (!isHash(hash)) return fail("Sicherung " + hash + " hat keinen gültigen Namen");
  return readFileBytes(blobPath(hash));
}

uint64_t Checkpoints::queueIndex() {
  // The list is copied at this call, so the write saves it as of now while later records go on
  // being appended.
  return index.queue([entries = list] {
    json arr = json::array();
    for (const change& c : entries) {
      json item{{"turn", c.Turn}, {"path", c.Path}, {"before", c.Before}, {"after", c.After}};
      if (!c.Command.empty()) item["command"] = c.Command;
      if (c.Big) item["big"] = true;
      arr.push_back(std::move(item));
    }
    return marshalPlain(arr);
  });
}

// Searches from the back and removes only the latest equal record; an identical older one stays.
void Checkpoints::forget(const change& c) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (*it == c) {
      list.erase(std::next(it).base());
      break;
    }
  }
  queueIndex();
}

Result<std::string> Checkpoints::current(const BeneathPath& file) {
  auto data = readFileBeneath(file);
  if (!data) {
    // A missing file gives the empty hash, not an error.
    if (data.error().is(ErrorKind::NotFound)) return std::string();
    return fail(data.error());
  }
  return store(*data);
}

Status Checkpoints::apply(int turn, const std::string& path, const BeneathPath& file,
                          std::optional<std::string_view> data) {
  const pathTurn turnOfPath(*this, path);
  auto before = current(file);
  if (!before) return fail(backupFailed(before.error()));
  std::string after;
  if (data) {
    auto stored = store(*data);
    if (!stored) return fail(backupFailed(stored.error()));
    after = std::move(*stored);
  }
  // Before comes from the file as it is now, not from the path's last record, so an edit made
  // outside the store in between is captured.
  const change record{turn, path, std::move(*before), std::move(after), "", false};
  uint64_t queued = 0;
  {
    std::lock_guard lock(mu);
    list.push_back(record);
    queued = queueIndex();
  }
  // The file is written only after this save succeeds; if it fails, the record is removed and the
  // file is left untouched.
  if (auto saved = index.settle(queued); !saved) {
    std::lock_guard lock(mu);
    forget(record);
    return fail(backupFailed(saved.error()));
  }
  if (auto written = putFile(file, data); !written) {
    // The record must not outlive the failed write. Should that save fail
    // too (it is logged), the stale entry's before state is still on disk,
    // which every later operation reads as no change.
    std::lock_guard lock(mu);
    forget(record);
    return written;
  }
  std::lock_guard lock(mu);
  // A new change ends any redo of an earlier undo.
  redo.reset();
  return {};
}

Status Checkpoints::record(std::vector<change> changes) {
  uint64_t queued = 0;
  std::vector<change> added;
  {
    std::lock_guard lock(mu);
    for (change& c : changes) {
      const auto last = std::find_if(list.rbegin(), list.rend(), [&](const change& k) { return k.Path == c.Path; });
      // Compared only with the path's latest record. If a file tool recorded after=H and the
      // command's scan reports after=H again, the change is skipped. A Big record on either side
      // is always added.
      if (last != list.rend() && !last->Big && !c.Big && last->After == c.After) continue;
      list.push_back(c);
      added.push_back(std::move(c));
    }
    if (added.empty()) return {};
    queued = queueIndex();
  }
  if (auto saved = index.settle(queued); !saved) {
    std::lock_guard lock(mu);
    for (const change& c : added) forget(c);
    return fail(backupFailed(saved.error()));
  }
  std::lock_guard lock(mu);
  redo.reset();
  return {};
}

}  // namespace varnix
