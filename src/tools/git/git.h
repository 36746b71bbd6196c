#pragma once
// The one way git is run: found afresh each time, never prompting, paths
// taken literally, ended with everything it started when time runs out, and
// never starting a program the repository names (git_programs.h).
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace varnix {

inline constexpr std::string_view kGitMissing = "Git ist auf diesem PC nicht installiert";
inline constexpr std::string_view kNotRepository = "Dieser Ordner ist kein Git-Repository";
// More standard output than any view of a repository needs.
inline constexpr size_t kGitOutputLimit = size_t{64} << 20;
// A pathspec that leaves varnix's own temporary files (".<name>.varnix-<12 hex
// digits>") out of a command. Given among the paths after "--", the other
// paths stay literal (written as ":(literal)…") while this one is a pattern.
inline constexpr std::string_view kNoTempFiles =
    ":(exclude,glob)**/.*.varnix-[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]"
    "[0-9a-f]";

// The git program on the search path, else in the usual installation
// folders; empty when there is none.
std::string findGit();

// Runs git with `args` in `folder`, `input` as its standard input, every
// program the repository names switched off (git_programs.h); a "-c" among
// `args` outranks that, for what the user allowed. Standard output on
// success. Errors: kGitMissing, "Git wurde abgebrochen" (time limit or
// cancel), kNotRepository with ErrorKind::NotRepository, git ended when its
// output passes `maxOutput` bytes, settings too large or naming too many
// programs, else "git <command>: <what git said>".
Result<std::string> runGit(const Context& ctx, const std::string& folder, std::chrono::seconds limit,
                           std::string_view input, const std::vector<std::string>& args,
                           size_t maxOutput = kGitOutputLimit);

// The beginning of a command's standard output.
struct GitHead {
  std::string text;
  // There was more; git was ended once `text` was read.
  bool cut = false;
};

// Runs git like runGit but reads at most `keep` bytes of its output and ends
// it there, so that a huge output costs no more than its beginning.
Result<GitHead> runGitHead(const Context& ctx, const std::string& folder, std::chrono::seconds limit,
                           const std::vector<std::string>& args, size_t keep);

// Receives git's standard output as it comes; false ends git, which is then
// no failure.
using GitSink = std::function<bool(std::string_view)>;

// runGit for output too large to keep: it goes to `sink` instead. The same
// errors, without the size limit.
Status streamGit(const Context& ctx, const std::string& folder, std::chrono::seconds limit, std::string_view input,
                 const std::vector<std::string>& args, const GitSink& sink);

}  // namespace varnix
