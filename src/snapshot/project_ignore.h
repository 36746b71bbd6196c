#pragma once
// What a project snapshot leaves out: the usual dependency and build folders
// by name, then the project's ignore files (a deeper one before a higher
// one), then ".git/info/exclude", then the patterns from the settings.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "snapshot/ignore_rules.h"

namespace varnix {

// Folders never entered, compared exactly (case included).
inline constexpr std::string_view kSnapshotSkippedFolders[] = {
    ".git", "node_modules", "build", ".venv", "venv", "target", "__pycache__", ".next", ".nuxt",
    ".gradle", ".tox", ".mypy_cache", ".pytest_cache", ".idea", ".vs", "bower_components"};

class ProjectIgnore {
 public:
  // `outer` judges paths relative to the project folder, below every ignore file.
  explicit ProjectIgnore(std::shared_ptr<const IgnoreRules> outer);

  // The ignore file of `folder` ("" for the project folder, else "a/b"); `hash`
  // names its content, so that an unchanged file's rules are taken over.
  void addFolder(std::string folder, std::string hash, std::shared_ptr<const IgnoreRules> rules);
  std::shared_ptr<const IgnoreRules> rulesOf(std::string_view folder, std::string_view hash) const;
  const std::shared_ptr<const IgnoreRules>& outer() const { return outer_; }

  // Whether the entry at `path` is left out, the folders above it taken as kept.
  bool leavesOut(std::string_view path, bool folder) const;
  // Whether the file at `path` is left out, by itself or by a folder above it.
  bool leavesOutFile(std::string_view path) const;

 private:
  struct folderRules {
    std::string hash;
    std::shared_ptr<const IgnoreRules> rules;
  };
  std::shared_ptr<const IgnoreRules> outer_;
  std::map<std::string, folderRules, std::less<>> folders_;
};

bool isSnapshotSkippedFolder(std::string_view name);

}  // namespace varnix
