#pragma once
// The versions operations on one project folder. Every git command runs in
// the folder through the git runner, 120 seconds at most each.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "versions/git_info.h"
#include "base/context.h"
#include "base/error.h"

namespace varnix {

// The time each git command of the versions may take.
inline constexpr std::chrono::seconds kGitLimit{120};

inline constexpr std::string_view kNothingChanged = "Seit der letzten Version hat sich nichts geändert.";
inline constexpr std::string_view kNoSuchVersion = "Diese Version gibt es nicht.";
// File content read at most before an upload.
inline constexpr size_t kSecretScanLimit = size_t{256} << 20;
inline constexpr std::string_view kNoBranch =
    "Gerade ist kein Branch ausgewählt. Bitte die KI im Chat, auf den Branch main zu wechseln.";

// The distinguished nothing-to-save error.
bool nothingChanged(const Error& err);

// The state and the error of the step that failed, if one did.
struct infoReply {
  GitInfo info;
  std::optional<Error> error;
};

// The repository's own hooks folder, never the user's for every repository,
// and the hooks in it that saving a version would run.
struct repoHooks {
  std::string folder;
  std::vector<std::string> names;
};

// A note for the user and the error, which may come together.
struct noteReply {
  std::string note;
  std::optional<Error> error;
  bool ok() const { return !error; }
};

class repo {
 public:
  repo(Context ctx, std::string folder) : ctx_(std::move(ctx)), folder_(std::move(folder)) {}

  const std::string& folder() const { return folder_; }
  const Context& context() const { return ctx_; }

  Result<std::string> git(const std::vector<std::string>& args,
                          std::chrono::seconds limit = kGitLimit,
                          std::string_view input = {}) const;
  // The trimmed output, or empty on any error.
  std::string line(const std::vector<std::string>& args) const;

  infoReply info() const;
  Result<std::vector<GitFile>> status() const;
  noteReply setup() const;
  noteReply exclude() const;
  // Extra arguments so that a commit has an author even when git has none set.
  std::vector<std::string> identity() const;
  // `hooks`: the hooks folder the user allowed to run; empty runs none.
  noteReply save(const std::string& message, const std::string& hooks) const;
  repoHooks hooks() const;
  Result<std::string> show(const std::string& hash) const;
  noteReply restore(const std::string& hash) const;
  // Files that look like passwords or keys in the versions an upload to
  // origin would send, each as "path (Version hash „subject“)"; reading
  // stops after `limit` bytes of file content, and a last entry says so.
  Result<std::vector<std::string>> secrets(size_t limit = kSecretScanLimit) const;

 private:
  // A rebase (or, for a subfolder, a merge) waits to be finished.
  bool midway(bool subfolder) const;

  Context ctx_;
  std::string folder_;
};

}  // namespace varnix
