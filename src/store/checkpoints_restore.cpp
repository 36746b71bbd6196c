// Undo, redo and the overview of the checkpoint store.
#include <algorithm>

#include "base/file_read.h"
#include "base/sha256.h"
#include "base/text_bytes.h"
#include "store/checkpoints.h"

namespace varnix {

namespace {

// Either side of a diff longer than this many bytes (400 × 1024) is not shown; the entry carries
// kTooLargeText in its place.
constexpr size_t kCompareLimit = 409600;
constexpr std::string_view kTooLargeText = "Datei zu groß für den Vergleich";

}  // namespace

// Folds the change list, in list order, into one entry per path among the selected changes. The
// entry keeps the Before of the path's first change, takes everything else from its last change,
// and is Big if any of them was. Example: changes A→B, then B→C on one path give Before A and
// After C.
std::map<std::string, change> Checkpoints::netChanges(const Selection& selection) const {
  std::map<std::string, change> net;
  for (const change& c : list) {
    if (!selection(c)) continue;
    auto [it, fresh] = net.try_emplace(c.Path, c);
    if (!fresh) {
      // Before has to be taken out ahead of the assignment below, which overwrites the whole entry
      // with the later change.
      const std::string first = std::move(it->second.Before);
      const bool big = it->second.Big;
      it->second = c;
      it->second.Before = first;
      it->second.Big = big || c.Big;
    }
  }
  return net;
}

// Lists the selected paths that undo would set back. A path is skipped when its present hash
// already equals the net Before. The second value is true when the file did not exist before the
// first change. The third is true when the file has moved on since the last recorded After.
std::vector<UndoFile> Checkpoints::files(const Selection& selection, const PathResolver& resolver) {
  std::lock_guard lock(mu);
  std::vector<UndoFile> out;
  for (const auto& [path, net] : netChanges(selection)) {
    if (net.Big) continue;  // never set back
    auto file = resolver(path);
    if (!file) continue;
    const std::string present = hashFile(*file);
    if (present == net.Before) continue;
    out.push_back(UndoFile{path, net.Before.empty(), present != net.After});
  }
  return out;  // the map already walks the paths in byte order
}

// Undo runs in two passes. The first resolves every path, records its present hash for redo and
// checks that each needed blob loads, so a missing blob fails before any file is written. The
// second pass writes or deletes. The selected entries move out of the list only after every write
// has succeeded; if a write fails, the earlier files are already rewritten and the list and redo
// stay as they were.
Result<std::vector<std::string>> Checkpoints::undo(const Selection& selection, const PathResolver& resolver) {
  std::lock_guard lock(mu);
  const auto net = netChanges(selection);
  redoState next;
  struct target {
    BeneathPath file;
    // Points into `net`, which lives until the function returns.
    const change* net;
    bool differs;
  };
  std::vector<target> targets;
  targets.reserve(net.size());
  // Every path and every needed blob is checked before any file is touched.
  for (const auto& [path, c] : net) {
    if (c.Big) continue;  // its content was never kept
    auto file = resolver(path);
    if (!file) return fail(file.error());
    auto present = current(*file);
    if (!present) return fail(present.error());
    if (!c.Before.empty() && !load(c.Before)) return fail("Sicherung fehlt: " + path);
    // A path already at its Before is not rewritten, but it is still recorded for redo.
    targets.push_back(target{*file, &c, *present != c.Before});
    // redoLast writes this hash back later and deletes the file when it is empty.
    next.files.emplace(path, std::move(*present));
  }
  std::vector<std::string> restored;
  for (const target& t : targets) {
    if (!t.differs) continue;
    // An empty Before means the file did not exist before the first change, so undo removes it.
    if (t.net->Before.empty()) {
      if (auto gone = putFile(t.file, std::nullopt); !gone) return fail(gone.error());
    } else {
      auto data = load(t.net->Before);
      if (!data) return fail("Sicherung fehlt: " + t.net->Path);
      if (auto written = putFile(t.file, *data); !written) return fail(written.error());
    }
    restored.push_back(t.net->Path);
  }
  std::vector<change> kept;
  for (change& c : list) {
    if (selection(c)) next.entries.push_back(std::move(c));
    else kept.push_back(std::move(c));
  }
  list = std::move(kept);
  // Replaces any earlier redo state, so only the latest undo can be redone.
  redo = std::move(next);
  queueIndex();
  return restored;  // in byte order, like the map they came from
}

// Writes each path back to the content it had just before the undo, then appends the undone
// entries to the list again and clears the redo state. If a path fails, the files before it are
// already written and the redo state stays.
Status Checkpoints::redoLast(const PathResolver& resolver) {
  std::lock_guard lock(mu);
  if (!redo) return fail("Es gibt nichts wiederherzustellen.");
  for (const auto& [path, hash] : redo->files) {
    auto file = resolver(path);
    if (!file) return fail(file.error());
    if (hash.empty()) {
      if (auto gone = putFile(*file, std::nullopt); !gone) return gone;
      continue;
    }
    auto data = load(hash);
    if (!data) return fail("Sicherung fehlt: " + path);
    if (auto written = putFile(*file, *data); !written) return written;
  }
  // They go after any changes recorded since the undo.
  for (change& c : redo->entries) list.push_back(std::move(c));
  redo.reset();
  queueIndex();
  return {};
}

// Builds one FileChange per path with any net change. Big paths only report whether the file still
// exists. Every other path is compared with its Before, and the old and new text is filled in
// unless the content is binary, too large or its blob is missing.
std::vector<FileChange> Checkpoints::overview(const PathResolver& resolver) {
  std::lock_guard lock(mu);
  std::vector<FileChange> out;
  for (const auto& [path, net] : netChanges([](const change&) { return true; })) {
    auto file = resolver(path);
    if (!file) continue;
    if (net.Big) {
      const bool there = openFileBeneath(*file).has_value();
      out.push_back(FileChange{path, there ? "geändert" : "gelöscht", "", "", std::string(kTooLargeText), net.Command});
      continue;
    }
    auto present = readFileBeneath(*file);
    // A missing file hashes to the empty string. A path that was new and is gone again therefore
    // matches its empty Before and is skipped, so "neu" is never later turned into "gelöscht".
    const std::string presentHash = present ? sha256Hex(*present) : std::string();
    if (presentHash == net.Before) continue;
    FileChange fc{path, "geändert", "", "", "", net.Command};
    std::string old;
    if (net.Before.empty()) {
      fc.Status = "neu";
    } else if (auto loaded = load(net.Before)) {
      old = std::move(*loaded);
    } else {
      fc.Hidden = "Sicherung fehlt";
    }
    std::string now;
    if (present) now = std::move(*present);
    else fc.Status = "gelöscht";
    if (fc.Hidden.empty()) {
      // Binary content is checked before size, so a large binary file reports "Binärdatei".
      if (isBinary(old) || isBinary(now)) {
        fc.Hidden = "Binärdatei";
      } else if (old.size() > kCompareLimit || now.size() > kCompareLimit) {
        fc.Hidden = kTooLargeText;
      } else {
        // Line endings are made uniform so that a CRLF/LF difference alone does not show up as
        // changed text.
        fc.Old = crlfToLf(old);
        fc.New = crlfToLf(now);
      }
    }
    out.push_back(std::move(fc));
  }
  return out;
}

}  // namespace varnix
