/*
 * Implements the git_status, git_diff and git_commit tools by running git through runGit in the
 * toolbox root, each call with the kGitToolLimit time limit. Output is shortened with cutEnd.
 * Paths the model names go through gitPath, which resolves them with the toolbox and turns them
 * into project-relative pathspecs. gitCommit builds one status listing and shows it to the user
 * for permission. It then builds the listing again and adds and commits only if the text is
 * unchanged, so the commit holds exactly what was shown.
 */
#include "tools/git/git_tools.h"

#include "base/trim.h"
#include "base/utf8.h"
#include "tools/git/git.h"
#include "tools/toolbox.h"

namespace varnix {

namespace {

// Limit passed to cutEnd for git commit's own output, set apart from tb.MaxOutput.
constexpr size_t kCommitOutputLimit = 3000;

// The project-relative form git gets for a path the model named; "." for the folder itself.
Result<std::string> gitPath(Toolbox& tb, std::string_view path) {
  auto absolute = tb.resolve(path);
  // A path that does not resolve fails the whole tool with the resolver's error.
  if (!absolute) return fail(absolute.error());
  std::string relative = tb.rel(*absolute);
  // rel gives an empty string for the root itself, so the root is passed as "." rather than as an
  // empty argument.
  if (relative.empty()) relative = ".";
  return relative;
}

// gitCommit calls this twice, and the two outputs are compared byte for byte, so both calls must
// build the same argument list. --untracked-files=all lists each new file rather than only its
// folder, so the user sees every file that add -A will take.
std::vector<std::string> statusArgs(const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"status", "--short", "--untracked-files=all", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  args.push_back(std::string(kNoTempFiles));
  return args;
}

}  // namespace

Result<std::string> gitStatus(Toolbox& tb, const Context& ctx) {
  auto status = runGit(ctx, tb.Root, kGitToolLimit, "",
                       {"status", "--short", "--branch", "--untracked-files=all", "--", ".", std::string(kNoTempFiles)});
  if (!status) return fail(status.error());
  std::string text = std::move(*status);
  // A repository without commits has no log; that is no failure here.
  auto log = runGit(ctx, tb.Root, kGitToolLimit, "", {"log", "-5", "--oneline", "--no-decorate"});
  // A failed or empty log is skipped. Only a non-empty log is appended, under its own heading.
  if (log && !log->empty()) text += "\nLetzte Commits:\n" + *log;
  return cutEnd(text, tb.MaxOutput);
}

Result<std::string> gitDiff(Toolbox& tb, const Context& ctx, std::string_view path, bool staged) {
  auto target = gitPath(tb, path);
  if (!target) return fail(target.error());
  std::vector<std::string> args = {"diff", "--no-ext-diff", "--no-textconv"};
  if (staged) args.push_back("--cached");
  args.push_back("--");
  args.push_back(*target);
  auto diff = runGit(ctx, tb.Root, kGitToolLimit, "", args);
  if (!diff) return fail(diff.error());
  // An empty diff returns a hint instead of empty text, because untracked files never appear in
  // git diff.
  if (diff->empty()) return std::string("Keine Unterschiede. (Neue, noch nicht hinzugefügte Dateien zeigt git_status.)");
  return cutEnd(*diff, tb.MaxOutput);
}

Result<std::string> gitCommit(Toolbox& tb, const Context& ctx, std::string_view message,
                              const std::vector<std::string>& files) {
  // A message that is blank or only whitespace is rejected before any git command runs.
  if (trimSpace(message).empty()) return fail("message fehlt");
  std::vector<std::string> paths;
  for (const std::string& file : files) {
    auto p = gitPath(tb, file);
    if (!p) return fail(p.error());
    paths.push_back(std::move(*p));
  }
  // With no files named, the whole project is committed, through the same "." pathspec that
  // gitStatus uses.
  if (paths.empty()) paths.push_back(".");

  auto shown = runGit(ctx, tb.Root, kGitToolLimit, "", statusArgs(paths));
  if (!shown) return fail(shown.error());
  // Empty status output means nothing under these paths has changed, so the tool fails before
  // asking the user.
  if (trimSpace(*shown).empty()) return fail("Es gibt nichts zu committen");

  PermRequest request;
  request.Kind = "commit";
  request.Title = "Git-Commit erstellen";
  request.Command = std::string(message);
  request.New = *shown;
  request.NoAlways = true;
  if (auto allowed = tb.permit(kKeyCommit, std::move(request)); !allowed) return fail(allowed.error());
  // A cancel that came while the permission prompt was open is reported as Cancelled, and no git
  // command runs.
  if (ctx.done()) return fail("vom Nutzer abgebrochen", ErrorKind::Cancelled);

  // Nothing goes in that the user did not see.
  auto now = runGit(ctx, tb.Root, kGitToolLimit, "", statusArgs(paths));
  // A second status that fails counts as a change too. In either case the model must call
  // git_status again.
  if (!now || *now != *shown) return fail("Die Dateien haben sich inzwischen geändert. git_status neu aufrufen");

  std::vector<std::string> add = {"add", "-A", "--"};
  add.insert(add.end(), paths.begin(), paths.end());
  add.push_back(std::string(kNoTempFiles));
  // add -A stages new, changed and deleted files under the paths, which matches what the status
  // listing showed.
  if (auto added = runGit(ctx, tb.Root, kGitToolLimit, "", add); !added) return fail(added.error());

  // Paths after "--" make git commit only those paths, so other staged changes stay out of this
  // commit.
  std::vector<std::string> commit = {"commit", "-m", std::string(message), "--"};
  commit.insert(commit.end(), paths.begin(), paths.end());
  commit.push_back(std::string(kNoTempFiles));
  auto committed = runGit(ctx, tb.Root, kGitToolLimit, "", commit);
  if (!committed) return fail(committed.error());
  return "Commit erstellt.\n" + cutEnd(*committed, kCommitOutputLimit);
}

}  // namespace varnix
