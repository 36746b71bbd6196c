#pragma once
// How git gets the access to GitHub on this machine, chosen afresh for every
// call: the user's own credential helper where one is set up for GitHub's
// address; else the token the user gave varnix; else the GitHub command-line
// program "gh" when it is signed in; else none, and the window asks for a
// token. The last two are handed to git for that one call only, as a helper
// that answers for GitHub's address and nothing else.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "versions/git_prefs.h"
#include "base/context.h"
#include "base/error.h"
#include "tools/git/git.h"

namespace varnix {

enum class GitHubAccessWay { none, helper, token, gh };

// The way as the window names it: "helper", "token", "gh", or "" for none.
std::string_view githubWayName(GitHubAccessWay way);

struct githubAccess {
  GitHubAccessWay way = GitHubAccessWay::none;
  // "-c" settings that go before git's command.
  std::vector<std::string> args;
  // Where the token way's helper reads login and token: git's environment,
  // never its command line.
  GitEnv env;
};

// The way in use now. Fails only when git is missing or the call was cancelled.
Result<githubAccess> githubAccessNow(const Context& ctx);

// The data folder, made if needed and kept to its owner: git asks for the
// access there, where no repository's settings interfere.
Result<std::filesystem::path> accessFolder();

// A token as GitHub hands them out: printable ASCII without spaces, so that
// it can travel in a header and in git's credential lines unchanged.
bool plausibleToken(std::string_view token);

// The stored form of a token (sealed for this user) and back; an empty
// result when the stored value cannot be opened any more.
Result<std::string> sealedToken(std::string_view token);
std::string openedToken(const gitPrefs& prefs);

}  // namespace varnix
