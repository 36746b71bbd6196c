/*
 * Walks both snapshots' file lists, each in byte order of their paths, with one cursor per list. A
 * path on one side only becomes a deletion or a creation, unless the other side's rules leave it
 * out. A path on both sides becomes a change when `differs` says so.
 */
#include "snapshot/snapshot_diff.h"

namespace varnix {

namespace {

bool differs(const SnapshotFile& a, const SnapshotFile& b) {
  // Two kept contents are compared by blob name alone, so a file rewritten with the same bytes is
  // no change.
  if (a.content == SnapshotContent::Kept && b.content == SnapshotContent::Kept) return a.hash != b.hash;
  // Without both contents the record of the file is all there is to compare.
  return a.content != b.content || a.size != b.size || a.mtime != b.mtime || a.inode != b.inode ||
         a.device != b.device;
}

bool leftOutBy(const Snapshot& s, const std::string& path) { return s.ignore && s.ignore->leavesOutFile(path); }

}  // namespace

std::vector<SnapshotDelta> diffSnapshots(const Snapshot& before, const Snapshot& after) {
  std::vector<SnapshotDelta> out;
  size_t i = 0;
  size_t j = 0;
  while (i < before.files.size() || j < after.files.size()) {
    // Once one list is used up, every remaining entry of the other is on that side only.
    const bool onlyBefore = j == after.files.size() || (i < before.files.size() && before.files[i].path < after.files[j].path);
    const bool onlyAfter = i == before.files.size() || (j < after.files.size() && after.files[j].path < before.files[i].path);
    if (onlyBefore) {
      const SnapshotFile& old = before.files[i++];
      if (!leftOutBy(after, old.path)) out.push_back({old.path, old, std::nullopt});
    } else if (onlyAfter) {
      const SnapshotFile& now = after.files[j++];
      if (!leftOutBy(before, now.path)) out.push_back({now.path, std::nullopt, now});
    } else {
      const SnapshotFile& old = before.files[i++];
      const SnapshotFile& now = after.files[j++];
      if (differs(old, now)) out.push_back({old.path, old, now});
    }
  }
  return out;
}

}  // namespace varnix
