#pragma once
// The versions preferences "git.json" in the data folder: the GitHub account
// and the folders saved automatically after each task.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace varnix {

struct gitPrefs {
  std::string login;
  int64_t id = 0;
  std::vector<std::string> autoFolders;
};

// Missing or unreadable counts as empty; the file is left as it is.
gitPrefs loadGitPrefs();
// Reads the file, applies `change`, writes the whole file. A damaged file's
// bytes are kept beside it as "git.json.kaputt" before it is replaced.
Status changeGitPrefs(const std::function<void(gitPrefs&)>& change);

}  // namespace varnix
