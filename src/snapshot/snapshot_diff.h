#pragma once
// What changed between two snapshots of one project, file by file. A rename
// shows as the old path deleted and the new one created.
#include <optional>
#include <string>
#include <vector>

#include "snapshot/snapshot.h"

namespace varnix {

struct SnapshotDelta {
  std::string path;
  std::optional<SnapshotFile> before;  // none: the file was created
  std::optional<SnapshotFile> after;   // none: the file was deleted
};

// In byte order of the paths. A path only one side's rules leave out (an
// ignore file changed in between) counts as neither created nor deleted.
std::vector<SnapshotDelta> diffSnapshots(const Snapshot& before, const Snapshot& after);

}  // namespace varnix
