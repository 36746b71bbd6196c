#pragma once
// What commands change in the project folder, recorded in the checkpoints
// like the file tools' changes, so that undo, redo and the list of changes
// see them too: the folder is looked at before a command starts and after
// it (a background command: whenever its output is read and when it ends).
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "snapshot/snapshot.h"

namespace varnix {

class Checkpoints;
class Toolbox;

class CommandChanges {
 public:
  CommandChanges(std::string root, std::shared_ptr<Checkpoints> checkpoints, SnapshotOptions options);

  // Takes in what changed since the last look without recording it (the
  // user's own edits): before a command starts.
  void settle(const Context& ctx);
  // Records what changed since the last look as changes of `turn` made by
  // `command`; the paths recorded.
  std::vector<std::string> record(int turn, const std::string& command);

 private:
  // A new look; nothing when the folder cannot be recorded (logged).
  std::optional<Snapshot> look(const Context& ctx);

  const std::string root_;
  const std::shared_ptr<Checkpoints> checkpoints_;
  const SnapshotOptions options_;
  std::mutex mu_;  // one look at a time, each from the one before
  std::optional<Snapshot> last_;
};

// Records for the toolbox's current turn and tells the window which files changed.
void recordCommandChanges(Toolbox& tb, const std::string& command);

}  // namespace varnix
