#include "store/checkpoints.h"

#include <sys/stat.h>

#include "base/atomic_write.h"
#include "base/file_read.h"
#include "base/sha256.h"
#include "platform/data_dir.h"

namespace varnix {

namespace {

bool isHash(std::string_view s) {
  if (s.size() != 64) return false;
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A record as stored; nothing when the entry is damaged.
std::optional<change> changeFromJson(const json& item) {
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
  for (auto [field, out] : {std::pair{before, &c.Before}, std::pair{after, &c.After}}) {
    if (field == item.end()) continue;
    if (!field->is_string()) return std::nullopt;
    *out = field->get<std::string>();
    if (!out->empty() && !isHash(*out)) return std::nullopt;
  }
  return c;
}

Error backupFailed(Error cause) { return Error::wrap("Sicherung vor der Änderung fehlgeschlagen: %w", std::move(cause)); }

}  // namespace

void to_json(json& out, const UndoFile& f) {
  out = json{{"path", f.Path}, {"delete", f.Delete}, {"conflict", f.Conflict}};
}

void to_json(json& out, const FileChange& f) {
  out = json{{"path", f.Path}, {"status", f.Status}, {"old", f.Old}, {"new", f.New}, {"hidden", f.Hidden}};
}

Selection fromTurn(int turn) {
  return [turn](const change& c) { return c.Turn >= turn; };
}

Selection onPath(std::string path) {
  return [path = std::move(path)](const change& c) { return c.Path == path; };
}

std::filesystem::path checkpointDir(std::string_view sessionID) { return dataDir() / "checkpoints" / sessionID; }

Checkpoints::Checkpoints(std::filesystem::path folder) : dir(std::move(folder)) {}

std::shared_ptr<Checkpoints> openCheckpoints(const std::filesystem::path& folder) {
  auto cp = std::make_shared<Checkpoints>(folder);
  auto text = readFileBytes(folder / "index.json");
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
  // A blob never changes once written, so an existing name is the same content.
  if (::lstat(blobPath(hash).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return hash;
  if (auto written = writeAtomic(blobPath(hash), data); !written) return fail(written.error());
  return hash;
}

Result<std::string> Checkpoints::load(const std::string& hash) const {
  if (!isHash(hash)) return fail("Sicherung " + hash + " hat keinen gültigen Namen");
  return readFileBytes(blobPath(hash));
}

Status Checkpoints::saveIndex() const {
  json arr = json::array();
  for (const change& c : list) {
    arr.push_back(json{{"turn", c.Turn}, {"path", c.Path}, {"before", c.Before}, {"after", c.After}});
  }
  return writeAtomic(dir / "index.json", marshalPlain(arr));
}

Result<std::string> Checkpoints::current(const BeneathPath& file) {
  auto data = readFileBeneath(file);
  if (!data) {
    if (data.error().is(ErrorKind::NotFound)) return std::string();
    return fail(data.error());
  }
  return store(*data);
}

Status Checkpoints::apply(int turn, const std::string& path, const BeneathPath& file,
                          std::optional<std::string_view> data) {
  std::lock_guard lock(mu);
  auto before = current(file);
  if (!before) return fail(backupFailed(before.error()));
  std::string after;
  if (data) {
    auto stored = store(*data);
    if (!stored) return fail(backupFailed(stored.error()));
    after = std::move(*stored);
  }
  list.push_back(change{turn, path, std::move(*before), std::move(after)});
  if (auto saved = saveIndex(); !saved) {
    list.pop_back();
    return fail(backupFailed(saved.error()));
  }
  if (auto written = putFile(file, data); !written) {
    list.pop_back();
    // The record must not outlive the failed write. Should this save fail too,
    // the stale entry's before state is still on disk, which every later
    // operation reads as no change.
    (void)saveIndex();
    return written;
  }
  redo.reset();
  return {};
}

}  // namespace varnix
