// The hooks a save would run, found before the user is asked about them.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include "versions/git_repo.h"

namespace varnix {

namespace {

// What `git commit` starts.
constexpr std::array<std::string_view, 7> kCommitHooks = {
    "pre-commit",  "prepare-commit-msg",    "commit-msg", "post-commit", "reference-transaction", "post-index-change",
    "pre-auto-gc"};

bool runnable(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The last core.hooksPath of the repository's own settings, from
// `git config --show-scope -z --get-all` (scope and value, NUL after each).
std::string ownHooksPath(std::string_view listing) {
  std::string found;
  size_t at = 0;
  while (at < listing.size()) {
    const size_t scopeEnd = listing.find('\0', at);
    if (scopeEnd == std::string_view::npos) break;
    const std::string_view scope = listing.substr(at, scopeEnd - at);
    size_t valueEnd = listing.find('\0', scopeEnd + 1);
    if (valueEnd == std::string_view::npos) valueEnd = listing.size();
    if (scope != "system" && scope != "global" && scope != "command") {
      found = std::string(listing.substr(scopeEnd + 1, valueEnd - scopeEnd - 1));
    }
    at = valueEnd + 1;
  }
  return found;
}

}  // namespace

repoHooks repo::hooks() const {
  repoHooks out;
  // The user's hooks for every repository do not run for a save; the
  // repository's own setting or folder does, when the user allows it.
  const std::string own = ownHooksPath(git({"config", "--show-scope", "-z", "--get-all", "core.hooksPath"}).value_or(""));
  std::string path;
  if (!own.empty()) {
    path = line({"-c", "core.hooksPath=" + own, "rev-parse", "--git-path", "hooks"});
  } else if (const std::string common = line({"rev-parse", "--git-common-dir"}); !common.empty()) {
    path = common + "/hooks";
  }
  if (path.empty()) return out;
  std::filesystem::path folder(path);
  if (folder.is_relative()) folder = std::filesystem::path(folder_) / folder;
  folder = folder.lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  out.folder = folder.string();
  for (std::string_view name : kCommitHooks) {
    if (runnable(folder / name)) out.names.emplace_back(name);
  }
  return out;
}

}  // namespace varnix
