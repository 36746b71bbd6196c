/*
 * Decides whether the snapshot leaves out a path, using fixed folder names, per-folder ignore
 * rules keyed by folder path and content hash, and optional outer rules. `addFolder` registers
 * rules, and `rulesOf` hands them back only when the hash still matches.
 */
#include "snapshot/project_ignore.h"

#include <algorithm>

namespace varnix {

bool isSnapshotSkippedFolder(std::string_view name) {
  return std::find(std::begin(kSnapshotSkippedFolders), std::end(kSnapshotSkippedFolders), name) !=
         std::end(kSnapshotSkippedFolders);
}

ProjectIgnore::ProjectIgnore(std::shared_ptr<const IgnoreRules> outer) : outer_(std::move(outer)) {}

void ProjectIgnore::addFolder(std::string folder, std::string hash, std::shared_ptr<const IgnoreRules> rules) {
  // A second call for the same folder replaces its rules and hash.
  folders_.insert_or_assign(std::move(folder), folderRules{std::move(hash), std::move(rules)});
}

std::shared_ptr<const IgnoreRules> ProjectIgnore::rulesOf(std::string_view folder, std::string_view hash) const {
  const auto it = folders_.find(folder);
  // A hash that differs means the stored rules are out of date, and null is returned.
  if (it == folders_.end() || it->second.hash != hash) return nullptr;
  return it->second.rules;
}

bool ProjectIgnore::leavesOut(std::string_view path, bool folder) const {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (folder && isSnapshotSkippedFolder(name)) return true;
  // From the entry's own folder up to the project folder: the first file with a say decides.
  size_t end = slash == std::string_view::npos ? 0 : slash;
  for (;;) {
    const std::string_view level = path.substr(0, end);
    if (const auto it = folders_.find(level); it != folders_.end()) {
      const std::string_view rel = level.empty() ? path : path.substr(level.size() + 1);
      const IgnoreVerdict verdict = it->second.rules->judge(rel, folder);
      if (verdict != IgnoreVerdict::None) return verdict == IgnoreVerdict::Ignored;
    }
    if (level.empty()) break;
    const size_t up = level.rfind('/');
    end = up == std::string_view::npos ? 0 : up;
  }
  // Outer rules are consulted only when no folder's rules gave a verdict.
  return outer_ && outer_->judge(path, folder) == IgnoreVerdict::Ignored;
}

bool ProjectIgnore::leavesOutFile(std::string_view path) const {
  // A file inside a folder that is left out is never seen, whatever its own patterns say.
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    // For "a/b/c.txt", the folders "a" and then "a/b" are checked before the file itself.
    if (leavesOut(path.substr(0, slash), true)) return true;
  }
  return leavesOut(path, false);
}

}  // namespace varnix
