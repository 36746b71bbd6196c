/*
 * Tracks what shell commands change in the project folder by comparing snapshots. settle takes a
 * look that becomes the baseline; record takes a new look, diffs it against the baseline, writes
 * the differences into the checkpoints and makes the new look the next baseline. Every look stores
 * contents through the checkpoints' keep and then syncs them to disk. The mutex serialises looks
 * so each diff is against the look right before it.
 */
#include "tools/command_changes.h"

#include "base/log.h"
#include "snapshot/snapshot_diff.h"
#include "store/checkpoints.h"
#include "tools/toolbox.h"

namespace varnix {

namespace {

// A hash only for a side whose content was kept; an absent side or one without kept content gives
// an empty string.
std::string keptHash(const std::optional<SnapshotFile>& f) {
  return f && f->content == SnapshotContent::Kept ? f->hash : std::string();
}

// True only when the file exists on that side without kept content; an absent side counts as
// false.
bool withoutContent(const std::optional<SnapshotFile>& f) { return f && f->content != SnapshotContent::Kept; }

}  // namespace

CommandChanges::CommandChanges(std::string root, std::shared_ptr<Checkpoints> checkpoints, SnapshotOptions options)
    : root_(std::move(root)), checkpoints_(std::move(checkpoints)), options_(std::move(options)) {}

std::optional<Snapshot> CommandChanges::look(const Context& ctx) {
  const KeepBlob keep = [this](std::string_view data) { return checkpoints_->keep(data); };
  // The previous look, or an empty snapshot when there is none, goes to the scan together with the
  // keep callback.
  auto scanned = scanProject(root_, last_ ? *last_ : Snapshot(), options_, keep, ctx);
  if (!scanned) {
    logError(LogLevel::Warn, "Projektordner für die Befehlsänderungen erfassen", scanned.error());
    return std::nullopt;
  }
  // On the disk before a command may change what they hold.
  if (auto synced = checkpoints_->syncKept(); !synced) {
    logError(LogLevel::Warn, "Projektordner für die Befehlsänderungen erfassen", synced.error());
    return std::nullopt;
  }
  return std::move(*scanned);
}

// A failed look leaves last_ empty, so the next record only takes a baseline and records nothing.
void CommandChanges::settle(const Context& ctx) {
  std::lock_guard lock(mu_);
  last_ = look(ctx);
}

// Looks here use a fresh context that is never cancelled, so the changes of a cancelled command
// are still taken in.
std::vector<std::string> CommandChanges::record(int turn, const std::string& command) {
  std::lock_guard lock(mu_);
  // Without a look from before, nothing can be told apart: this one becomes the next "before".
  if (!last_) {
    last_ = look(Context());
    return {};
  }
  // Also after a stopped command: what it changed until then counts.
  std::optional<Snapshot> now = look(Context());
  if (!now) {
    // The baseline is dropped rather than kept stale, so the next record starts over.
    last_.reset();
    return {};
  }
  std::vector<change> changes;
  std::vector<std::string> paths;
  for (SnapshotDelta& d : diffSnapshots(*last_, *now)) {
    paths.push_back(d.path);
    // The change is flagged when either side exists without kept content.
    changes.push_back(change{turn, std::move(d.path), keptHash(d.before), keptHash(d.after), command,
                             withoutContent(d.before) || withoutContent(d.after)});
  }
  // The baseline advances even if the checkpoints' record then fails, so those changes are not
  // offered again.
  last_ = std::move(now);
  if (changes.empty()) return {};
  if (auto recorded = checkpoints_->record(std::move(changes)); !recorded) {
    logError(LogLevel::Warn, "Änderungen des Befehls festhalten", recorded.error());
    return {};
  }
  return paths;
}

void recordCommandChanges(Toolbox& tb, const std::string& command) {
  if (!tb.CmdChanges) return;
  // The turn is narrowed to int; each recorded path is passed to OnFile.
  for (const std::string& path : tb.CmdChanges->record(static_cast<int>(tb.turn()), command)) {
    if (tb.OnFile) tb.OnFile(path);
  }
}

}  // namespace varnix
