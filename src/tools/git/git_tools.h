#pragma once
// The tools git_status, git_diff and git_commit, working in the project folder.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace varnix {

class Toolbox;

// Time limit of every git command the tools run.
inline constexpr std::chrono::seconds kGitToolLimit{60};

// Changed files, branch and the last five commits.
Result<std::string> gitStatus(Toolbox& tb, const Context& ctx);
// The differences of `path` (the whole folder when empty), of the index when `staged`.
Result<std::string> gitDiff(Toolbox& tb, const Context& ctx, std::string_view path, bool staged);
// Commits `files` (every change when empty) after the user has seen exactly
// what goes in.
Result<std::string> gitCommit(Toolbox& tb, const Context& ctx, std::string_view message,
                              const std::vector<std::string>& files);

}  // namespace varnix
