// Reading a folder's repository: changed files, versions, upload target.
#include <set>
#include <sstream>

#include "versions/blocked_folder.h"
#include "versions/git_prefs.h"
#include "versions/git_problem.h"
#include "versions/git_repo.h"
#include "versions/same_folder.h"
#include "base/trim.h"
#include "tools/git/git.h"

namespace varnix {

namespace {

// Cap on the files that info reports; any beyond it are only counted in More.
constexpr size_t kMaxFiles = 200;
// Passed to git log as a count option, so at most 60 commits are listed.
constexpr std::string_view kVersionsLog = "-60";

// Splits at every separator and keeps empty pieces, including the one after a trailing separator.
// For example, "a\0b\0" gives "a", "b", "". Because the loop runs while start <= size, an empty
// string still yields one empty piece.
std::vector<std::string_view> splitAt(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(sep, start);
    if (end == std::string_view::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Maps git's two-letter porcelain status (index, then work tree) to the window's labels. The order
// of checks decides mixed pairs: untracked first, then conflicts (any U, or both sides added or
// deleted), then rename or copy, delete, add, and otherwise "geändert". For example, "AD" gives
// "gelöscht" because D is tested before A.
std::string classify(std::string_view pair) {
  if (pair == "??") return "neu";
  if (pair.find('U') != std::string_view::npos || pair == "AA" || pair == "DD") return "konflikt";
  if (pair.find('R') != std::string_view::npos || pair.find('C') != std::string_view::npos) return "umbenannt";
  if (pair.find('D') != std::string_view::npos) return "gelöscht";
  if (pair.find('A') != std::string_view::npos) return "neu";
  return "geändert";
}

}  // namespace

// Matches only when the error text equals kNothingChanged exactly.
bool nothingChanged(const Error& err) { return err.text() == kNothingChanged; }

Result<std::string> repo::git(const std::vector<std::string>& args, std::chrono::seconds limit,
                              std::string_view input) const {
  return runGit(ctx_, folder_, limit, input, args);
}

// Any git failure yields an empty string, so callers cannot tell a failure from empty output.
std::string repo::line(const std::vector<std::string>& args) const {
  auto out = git(args);
  if (!out) return {};
  return std::string(trimSpace(*out));
}

// With -z, entries are NUL-separated and paths come unquoted; "." limits the listing to this
// folder.
Result<std::vector<GitFile>> repo::status() const {
  auto out = git({"status", "--porcelain", "-z", "--untracked-files=all", "--", ".", std::string(kNoTempFiles)});
  if (!out) return fail(out.error());
  std::vector<GitFile> files;
  const std::vector<std::string_view> entries = splitAt(*out, '\0');
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string_view entry = entries[i];
    // Pieces of three bytes or fewer hold no path, since the status pair and a space come first.
    // This also drops the empty piece after the final NUL.
    if (entry.size() <= 3) continue;
    std::string kind = classify(entry.substr(0, 2));
    // Under -z, a rename or copy entry is followed by a separate piece holding the source path,
    // which is skipped here.
    if (kind == "umbenannt") ++i;  // the old path follows
    // The path starts after the status pair and the space.
    files.push_back({std::string(entry.substr(3)), std::move(kind)});
  }
  return files;
}

// Each early return leaves every later field at its default. Without git, only Login and Blocked
// are filled.
infoReply repo::info() const {
  infoReply r;
  GitInfo& g = r.info;
  const gitPrefs prefs = loadGitPrefs();
  g.Login = prefs.login;
  g.Blocked = blockedFolder(folder_);
  if (findGit().empty()) return r;
  g.Installed = true;

  auto top = git({"rev-parse", "--show-toplevel"});
  if (!top) {
    // A folder outside any repository is normal and sets no error.
    if (!top.error().is(ErrorKind::NotRepository)) r.error = gitProblem(top.error());
    return r;
  }
  g.Repo = true;
  for (const std::string& folder : prefs.autoFolders) g.Auto = g.Auto || sameFolder(folder, folder_);
  const std::string topFolder(trimSpace(*top));
  // Outer is set only when the repository's top is a different folder; sameDir also resolves
  // links.
  if (!sameDir(topFolder, folder_)) g.Outer = topFolder;
  g.Branch = line({"branch", "--show-current"});

  auto files = status();
  if (!files) {
    r.error = gitProblem(files.error());
    return r;
  }
  // For example, 250 changed files give More = 50 and keep the first 200.
  if (files->size() > kMaxFiles) {
    g.More = static_cast<int64_t>(files->size() - kMaxFiles);
    files->resize(kMaxFiles);
  }
  g.Files = std::move(*files);

  const std::string remote = line({"config", "--get", "remote.origin.url"});
  const remoteView view = cleanRemote(remote);
  g.Remote = view.shortForm;
  g.Web = view.web;

  // Empty when the branch has no upstream or git fails.
  const std::string upstream = line({"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"});
  std::set<std::string> ahead;
  if (!upstream.empty()) {
    // Counts the commits reachable from HEAD but not from the upstream. Their hashes are also
    // kept, to mark local versions below.
    std::istringstream hashes(line({"rev-list", upstream + "..HEAD"}));
    for (std::string hash; hashes >> hash;) ahead.insert(hash);
    g.Ahead = static_cast<int64_t>(ahead.size());
  } else {
    // Without an upstream, every commit of HEAD counts as ahead; an empty or unparsable count
    // gives 0.
    const std::string count = line({"rev-list", "--count", "HEAD"});
    try {
      g.Ahead = count.empty() ? 0 : std::stoll(count);
    } catch (const std::exception&) {
      g.Ahead = 0;
    }
  }

  // Records end with 0x1e and fields are split by 0x1f: hash, author time in seconds, author name,
  // subject.
  auto log = git({"log", std::string(kVersionsLog), "--format=%H%x1f%at%x1f%an%x1f%s%x1e", "--", "."});
  if (log) {
    for (std::string_view record : splitAt(*log, '\x1e')) {
      // Trimming drops the newline git writes between records. The empty piece after the last
      // record fails the field-count check.
      const std::vector<std::string_view> fields = splitAt(trimSpace(record), '\x1f');
      if (fields.size() != 4) continue;
      Version v;
      v.Hash = std::string(fields[0]);
      try {
        // Converts seconds to milliseconds.
        v.When = std::stoll(std::string(fields[1])) * 1000;
      } catch (const std::exception&) {
        v.When = 0;
      }
      v.Who = std::string(fields[2]);
      v.Text = std::string(fields[3]);
      // Local is decided only when there is a remote: every commit without an upstream, else only
      // commits not yet pushed.
      if (!remote.empty()) v.Local = upstream.empty() || ahead.contains(v.Hash);
      g.Versions.push_back(std::move(v));
    }
  }
  return r;
}

}  // namespace varnix
