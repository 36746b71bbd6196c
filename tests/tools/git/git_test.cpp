/*
 * Runs runGit, runGitHead, findGit and the git tools (status, diff, commit) against real
 * repositories in a temporary project folder, with the global and system git settings switched off
 * by the fixture. The commit tests follow the permission request that gitCommit sends and check
 * that nothing is committed when the request is refused or the files change while it is open.
 * Other tests check how git's errors are turned into German messages, how time limits and
 * cancelling end git together with its children, and how output is capped or cut. They also check
 * that line ends are normalised, that paths are taken literally and that varnix's own temporary
 * files stay hidden.
 */
#include "tools/git/git.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "base/utf8.h"
#include "platform/process_probe.h"
#include "tools/commands_fixture.h"
#include "tools/git/git_tools.h"

namespace varnix {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::ToolboxOnFolder;

using testing::err;
using testing::ok;

// Creates the parent folders first so nested names such as "tief/…" can be written, and writes in
// binary mode so the text reaches disk byte for byte.
void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Git on its own: no settings of the machine or the user take part.
class GitTest : public ::testing::Test {
 protected:
  // The ScopedEnv members come before f, so git never sees the host's settings while the folder or
  // the tests use it.
  ScopedEnv global_{"GIT_CONFIG_GLOBAL", "/dev/null"};
  ScopedEnv system_{"GIT_CONFIG_NOSYSTEM", "1"};
  ToolboxOnFolder f;

  std::string git(const std::filesystem::path& folder, const std::vector<std::string>& args) {
    return ok(runGit(Context(), folder.string(), 30s, "", args));
  }

  // A repository in the project folder, with an identity of its own.
  void init(const std::filesystem::path& folder) {
    git(folder, {"init", "-q", "-b", "main"});
    git(folder, {"config", "user.name", "Test"});
    git(folder, {"config", "user.email", "test@example.org"});
    // Commit signing is turned off so commits need no signing program.
    git(folder, {"config", "commit.gpgsign", "false"});
  }
};

TEST_F(GitTest, StatusWithoutCommitsHasNoLog) {
  init(f.dir.path());
  write(f.dir / "a.txt", "eins\n");
  EXPECT_EQ(ok(gitStatus(f.tb, Context())), "## No commits yet on main\n?? a.txt\n");

  // 17 is the length of "Commit erstellt.\n". Only that prefix is compared, because the rest of
  // the reply carries git's commit summary with its hash.
  EXPECT_EQ(ok(gitCommit(f.tb, Context(), "erster Stand", {})).substr(0, 17), "Commit erstellt.\n");
  write(f.dir / "über.txt", "neu\n");
  const std::string status = ok(gitStatus(f.tb, Context()));
  // The non-ASCII name must appear as written, not in git's default octal quoting. Once a commit
  // exists, the status gains a "Letzte Commits:" section after a blank line.
  EXPECT_TRUE(status.starts_with("## main\n?? über.txt\n\nLetzte Commits:\n")) << status;
  EXPECT_TRUE(status.ends_with(" erster Stand\n")) << status;
}

TEST_F(GitTest, AToolOfAHiddenGroupIsStillCarriedOut) {
  // The model may call a tool it remembers from earlier in the conversation.
  init(f.dir.path());
  write(f.dir / "a.txt", "eins\n");
  f.tb.Hide({"git"});
  // Hiding the "git" group removes git_status from Defs, yet Run below still carries it out by
  // name.
  for (const ToolDef& def : f.tb.Defs()) EXPECT_NE(def.Function.Name, "git_status");
  EXPECT_EQ(modelText(f.tb.Run(Context(), "git_status", "{}")), "## No commits yet on main\n?? a.txt\n");
}

TEST_F(GitTest, CommitAsksWithWhatGoesIn) {
  init(f.dir.path());
  write(f.dir / "a.txt", "eins\n");
  // The message has leading and trailing spaces. The permission request carries it unchanged,
  // while the log subject keeps the leading spaces and loses the trailing one.
  const std::string result = ok(gitCommit(f.tb, Context(), "  erster Stand ", {}));
  EXPECT_TRUE(result.starts_with("Commit erstellt.\n[main (root-commit) ")) << result;
  const auto asked = f.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Kind, "commit");
  EXPECT_EQ(asked[0].Title, "Git-Commit erstellen");
  EXPECT_EQ(asked[0].Command, "  erster Stand ");
  // New holds the status lines of what the commit would take in, here the single untracked file.
  EXPECT_EQ(asked[0].New, "?? a.txt\n");
  EXPECT_TRUE(asked[0].NoAlways);
  EXPECT_EQ(git(f.dir.path(), {"log", "--format=%s"}), "  erster Stand\n") << "the message goes in as given";

  // With nothing left to commit, the tool fails before asking, so the request count stays at one.
  EXPECT_EQ(err(gitCommit(f.tb, Context(), "nochmal", {})), "Es gibt nichts zu committen");
  EXPECT_EQ(f.requests().size(), 1u) << "nothing to commit asks nothing";
}

TEST_F(GitTest, RefusedOrChangedWhileAskedCommitsNothing) {
  init(f.dir.path());
  write(f.dir / "a.txt", "eins\n");
  f.answer = [](const PermRequest&) { return PermAnswer{Decision::Refuse, ""}; };
  EXPECT_EQ(err(gitCommit(f.tb, Context(), "stand", {})),
            "Der Nutzer hat abgelehnt. Frag nach, was er stattdessen möchte.");

  // A new file appears while the question is open.
  f.answer = [&](const PermRequest&) {
    // A file written while the question is open changes what would be committed. The tool then
    // refuses even though the answer is Once.
    write(f.dir / "b.txt", "dazu\n");
    return PermAnswer{Decision::Once, ""};
  };
  EXPECT_EQ(err(gitCommit(f.tb, Context(), "stand", {})),
            "Die Dateien haben sich inzwischen geändert. git_status neu aufrufen");
  // git log fails in a repository without commits, which shows that neither attempt made one.
  EXPECT_FALSE(runGit(Context(), f.dir.path().string(), 30s, "", {"log"})) << "no commit was made";
}

TEST_F(GitTest, SubfolderOfARepositoryStaysInside) {
  init(f.dir.path());
  write(f.dir / "aussen.txt", "a\n");
  write(f.dir / "app" / "innen.txt", "i\n");
  ToolboxOnFolder inner;
  // The second toolbox is rooted in the subfolder "app" of the repository.
  inner.tb.Root = (f.dir / "app").string();
  // Status paths are relative to that root and leave out "aussen.txt", which lies outside it.
  EXPECT_EQ(ok(gitStatus(inner.tb, Context())), "## No commits yet on main\n?? innen.txt\n");
  ok(gitCommit(inner.tb, Context(), "nur innen", {}));
  // The commit takes in only app/innen.txt, and aussen.txt stays untracked.
  EXPECT_EQ(git(f.dir.path(), {"ls-files"}), "app/innen.txt\n");
  EXPECT_EQ(git(f.dir.path(), {"status", "--short"}), "?? aussen.txt\n");
}

TEST_F(GitTest, PathsAreTakenLiterally) {
  init(f.dir.path());
  // Read as a glob, "a*b.txt" would match all three names. The expectations below show that it
  // matches only the file with that exact name.
  write(f.dir / "a*b.txt", "1\n");
  write(f.dir / "ab.txt", "1\n");
  write(f.dir / "axb.txt", "1\n");
  ok(gitCommit(f.tb, Context(), "alle", {}));
  write(f.dir / "a*b.txt", "2\n");
  write(f.dir / "ab.txt", "2\n");
  write(f.dir / "axb.txt", "2\n");

  const std::string diff = ok(gitDiff(f.tb, Context(), "a*b.txt", false));
  EXPECT_NE(diff.find("diff --git a/a*b.txt b/a*b.txt"), std::string::npos) << diff;
  EXPECT_EQ(diff.find("ab.txt b/ab.txt"), std::string::npos) << diff;
  EXPECT_EQ(diff.find("axb.txt"), std::string::npos) << diff;

  ok(gitCommit(f.tb, Context(), "nur der Stern", {"a*b.txt"}));
  // Committing with the list {"a*b.txt"} leaves the other two files modified and uncommitted.
  EXPECT_EQ(git(f.dir.path(), {"status", "--short"}), " M ab.txt\n M axb.txt\n");
}

TEST_F(GitTest, DiffOfTheIndexAndOfTheWholeFolder) {
  init(f.dir.path());
  write(f.dir / "a.txt", "eins\n");
  ok(gitCommit(f.tb, Context(), "stand", {}));
  const std::string none = "Keine Unterschiede. (Neue, noch nicht hinzugefügte Dateien zeigt git_status.)";
  // Right after the commit, neither the staged nor the unstaged diff differs, so both give the
  // fixed "Keine Unterschiede" text.
  EXPECT_EQ(ok(gitDiff(f.tb, Context(), "", true)), none);
  EXPECT_EQ(ok(gitDiff(f.tb, Context(), "", false)), none);
  write(f.dir / "a.txt", "zwei\n");
  // Before "add", the change shows only in the unstaged diff. After it, the staged diff with "."
  // shows the whole change.
  EXPECT_EQ(ok(gitDiff(f.tb, Context(), "", true)), none);
  EXPECT_NE(ok(gitDiff(f.tb, Context(), "", false)).find("+zwei"), std::string::npos);
  git(f.dir.path(), {"add", "a.txt"});
  EXPECT_NE(ok(gitDiff(f.tb, Context(), ".", true)).find("-eins\n+zwei"), std::string::npos);

  f.tb.MaxOutput = 100;
  const std::string cut = ok(gitDiff(f.tb, Context(), "a.txt", true));
  // With MaxOutput at 100, the diff is cut to exactly 100 bytes and kCutMark is appended.
  EXPECT_EQ(cut.size(), 100 + std::string(kCutMark).size());
  EXPECT_TRUE(cut.ends_with(kCutMark));
}

TEST_F(GitTest, BadPathsAndMessagesRunNoGit) {
  // With no git anywhere, the checks before git still answer.
  testing::TempDir empty;
  // An empty folder as PATH leaves no git to run, so every reply below must come from the checks
  // made before git is started.
  ScopedEnv path("PATH", empty.path().c_str());
  // The expected text is taken from tb.resolve, so the test follows whatever wording the path
  // check uses.
  const std::string outside = f.tb.resolve("../anderswo").error().text();
  EXPECT_EQ(err(gitDiff(f.tb, Context(), "../anderswo", false)), outside);
  EXPECT_EQ(err(gitCommit(f.tb, Context(), "stand", {"../anderswo"})), outside);
  // A message of only whitespace is refused, and none of these calls sends a permission request.
  EXPECT_EQ(err(gitCommit(f.tb, Context(), " \n", {})), "message fehlt");
  EXPECT_TRUE(f.requests().empty());
}

TEST_F(GitTest, MissingGitIsReportedByEveryTool) {
  init(f.dir.path());
  testing::TempDir empty;
  ScopedEnv path("PATH", empty.path().c_str());
  // Clearing the installation-folder variables as well leaves findGit no place to look, so it
  // returns an empty string.
  ScopedEnv programFiles("ProgramFiles", nullptr);
  ScopedEnv programW6432("ProgramW6432", nullptr);
  ScopedEnv localAppData("LocalAppData", nullptr);
  EXPECT_EQ(findGit(), "");
  // Each tool, run by name through Run, gives the same "not installed" text.
  EXPECT_EQ(modelText(f.tb.Run(Context(), "git_status", "{}")), "FEHLER: Git ist auf diesem PC nicht installiert");
  EXPECT_EQ(modelText(f.tb.Run(Context(), "git_diff", R"({"path":"a.txt"})")), "FEHLER: Git ist auf diesem PC nicht installiert");
  EXPECT_EQ(modelText(f.tb.Run(Context(), "git_commit", R"({"message":"stand"})")),
            "FEHLER: Git ist auf diesem PC nicht installiert");
}

TEST_F(GitTest, FoundInAnInstallationFolder) {
  testing::TempDir empty, programs;
  ScopedEnv path("PATH", empty.path().c_str());
  ScopedEnv programW6432("ProgramW6432", nullptr);
  ScopedEnv programFiles("ProgramFiles", (programs / "nichts").c_str());
  ScopedEnv localAppData("LocalAppData", programs.path().c_str());
  // An empty file is enough for findGit to return it, and ProgramFiles points to a folder that
  // does not exist.
  write(programs / "Programs" / "Git" / "cmd" / "git.exe", "");
  EXPECT_EQ(findGit(), (programs / "Programs" / "Git" / "cmd" / "git.exe").string());
}

TEST_F(GitTest, ErrorsAreTranslated) {
  const auto notRepo = runGit(Context(), f.dir.path().string(), 30s, "", {"status"});
  ASSERT_FALSE(notRepo);
  EXPECT_EQ(notRepo.error().text(), "Dieser Ordner ist kein Git-Repository");
  // A folder that is not a repository gives an error of kind NotRepository with a fixed German
  // text, and gitStatus passes it on unchanged.
  EXPECT_TRUE(notRepo.error().is(ErrorKind::NotRepository));
  EXPECT_EQ(err(gitStatus(f.tb, Context())), "Dieser Ordner ist kein Git-Repository");

  init(f.dir.path());
  const std::string bad =
      err(runGit(Context(), f.dir.path().string(), 30s, "", {"-c", "a.b=c", "rev-parse", "--verify", "gibtsnicht"}));
  // Other failures read "git <subcommand>: " followed by git's message. The prefix names
  // "rev-parse", not the "-c" that comes first.
  EXPECT_EQ(bad, "git rev-parse: fatal: Needed a single revision");

  const std::string longFail = err(runGit(Context(), f.dir.path().string(), 30s, "",
                                          {"-c", "alias.laut=!printf 'ä%.0s' $(seq 2000) >&2; exit 1", "laut"}));
  EXPECT_TRUE(longFail.starts_with("git laut: ä")) << longFail.substr(0, 40);
  EXPECT_TRUE(longFail.ends_with(kCutMark));
  // The message is cut to 3000 bytes of that output, which is 1500 whole characters of two bytes
  // each, and kCutMark is appended.
  EXPECT_EQ(longFail.size(), std::string("git laut: ").size() + 3000 + std::string(kCutMark).size());
}

TEST_F(GitTest, InputAndLineEnds) {
  init(f.dir.path());
  // The third argument of runGit is passed to git as standard input.
  EXPECT_EQ(ok(runGit(Context(), f.dir.path().string(), 30s, "hallo\n", {"hash-object", "--stdin"})),
            "4cf5aa5f9a644263dbe3d6e78bcbef45487a802c\n");
  // The CR LF pairs the alias prints come back as plain LF.
  EXPECT_EQ(git(f.dir.path(), {"-c", "alias.crlf=!printf 'a\\r\\nb\\r\\n'", "crlf"}), "a\nb\n");
  // The alias prints the three variables one after another. Their values 0, 1 and C.UTF-8 join
  // into "01C.UTF-8", which shows the environment runGit gives git.
  EXPECT_EQ(git(f.dir.path(), {"-c", "alias.umgebung=!echo $GIT_TERMINAL_PROMPT$GIT_LITERAL_PATHSPECS$LC_ALL",
                               "umgebung"}),
            "01C.UTF-8\n");
}

TEST_F(GitTest, TimeLimitAndCancelEndGitWithItsChildren) {
  init(f.dir.path());
  const std::string pidFile = (f.dir / "pid").string();
  // The alias's shell writes its own process id to a file and then sleeps, so the test can check
  // afterwards that this child of git was ended too.
  const std::vector<std::string> hang = {"-c", "alias.haengt=!echo $$ > '" + pidFile + "'; sleep 60", "haengt"};

  const auto before = std::chrono::steady_clock::now();
  const auto timedOut = runGit(Context(), f.dir.path().string(), 1s, "", hang);
  // With a 1-second limit, runGit must return long before the 60-second sleep ends, and the error
  // text says git was stopped.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error().text(), "Git wurde abgebrochen");
  const long shell = std::stol(testing::readFile(pidFile));
  EXPECT_TRUE(testing::eventually([&] { return !testing::processRunning(shell); }));

  // The old pid file is removed, so the helper thread waits for the second run's shell to start
  // rather than reacting to the first run's file.
  std::filesystem::remove(pidFile);
  const Context turn = Context().withCancel();
  std::thread stopper([&] {
    // Cancelling only once the pid file exists makes sure git and its shell are running when
    // turn.cancel() is called.
    testing::eventually([&] { return std::filesystem::exists(pidFile); });
    turn.cancel();
  });
  const auto cancelled = runGit(turn, f.dir.path().string(), 30s, "", hang);
  stopper.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().text(), "Git wurde abgebrochen");
  // A cancelled run has the same text as a timed-out one but is of kind Cancelled.
  EXPECT_TRUE(cancelled.error().is(ErrorKind::Cancelled));
}

TEST_F(GitTest, OutputIsReadUpToACap) {
  init(f.dir.path());
  const std::string folder = f.dir.path().string();
  const auto bytes = [](int n) {
    return std::vector<std::string>{"-c", "alias.viel=!head -c " + std::to_string(n) + " /dev/zero", "viel"};
  };
  // The last argument caps the output. Exactly 100000 bytes against a cap of 100000 is still a
  // success.
  auto exact = runGit(Context(), folder, 30s, "", bytes(100000), 100000);
  ASSERT_TRUE(exact) << exact.error().text();
  EXPECT_EQ(exact->size(), 100000u);

  const auto before = std::chrono::steady_clock::now();
  // `yes` never stops, so the run passes the cap. git is ended there rather than waited for, and
  // the result is an error.
  auto endless = runGit(Context(), folder, 30s, "", {"-c", "alias.endlos=!yes", "endlos"}, 100000);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s) << "git was not ended at the cap";
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().text(), "git endlos: Die Ausgabe ist zu groß, git wurde abgebrochen.");
}

TEST_F(GitTest, HeadOfTheOutputEndsGitThere) {
  init(f.dir.path());
  const std::string folder = f.dir.path().string();
  const auto before = std::chrono::steady_clock::now();
  // runGitHead keeps the first 100001 bytes, sets cut and ends git. Since `yes` writes "y\n"
  // pairs, this odd length ends on a "y" without its newline.
  auto endless = runGitHead(Context(), folder, 30s, {"-c", "alias.endlos=!yes", "endlos"}, 100001);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s) << "git was not ended at the cut";
  ASSERT_TRUE(endless) << endless.error().text();
  EXPECT_TRUE(endless->cut);
  EXPECT_EQ(endless->text.size(), 100001u);
  EXPECT_TRUE(endless->text.starts_with("y\ny\n"));

  // Output below the limit comes back whole with cut false, and CR LF is turned into LF here as
  // well.
  auto small = runGitHead(Context(), folder, 30s, {"-c", "alias.klein=!printf 'a\\r\\nb'", "klein"}, 100);
  ASSERT_TRUE(small) << small.error().text();
  EXPECT_FALSE(small->cut);
  EXPECT_EQ(small->text, "a\nb");

  // A failing git command is still an error from runGitHead, with the usual "git <subcommand>: "
  // prefix.
  auto failed = runGitHead(Context(), folder, 30s, {"rev-parse", "--verify", "gibtsnicht"}, 100);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("git rev-parse: ")) << failed.error().text();
}

// varnix's own temporary files (a crash may leave one) never show in git's
// lists or go into a commit, while paths stay literal.
TEST_F(GitTest, OwnTemporaryFilesStayOutOfStatusAndCommits) {
  init(f.dir.path());
  write(f.dir / "a.txt", "a\n");
  write(f.dir / "*", "stern\n");
  // The two temporary names at the top level and in "tief" end in twelve hex digits. The
  // ".c.txt.varnix-notours" file written below ends in other letters and is listed like any other
  // file.
  write(f.dir / ".a.txt.varnix-0123456789ab", "halb");
  write(f.dir / "tief" / ".b.txt.varnix-abcdef012345", "halb");
  write(f.dir / ".c.txt.varnix-notours", "fremd\n");
  EXPECT_EQ(ok(gitStatus(f.tb, Context())),
            "## No commits yet on main\n?? *\n?? .c.txt.varnix-notours\n?? a.txt\n");

  // Committing the path "*" takes in only the file named "*", not every file.
  ok(gitCommit(f.tb, Context(), "nur der Stern", {"*"}));
  EXPECT_EQ(git(f.dir.path(), {"ls-files"}), "*\n") << "\"*\" is a name, not a pattern";
  ok(gitCommit(f.tb, Context(), "alles", {}));
  // Committing everything later still leaves out the two temporary files.
  EXPECT_EQ(git(f.dir.path(), {"ls-files"}), "*\n.c.txt.varnix-notours\na.txt\n");
}

TEST_F(GitTest, OutputHeldOpenAfterGitEndedIsNoFailure) {
  init(f.dir.path());
  const auto before = std::chrono::steady_clock::now();
  // The alias leaves a background sleep running that can still hold git's output open, and prints
  // that child's process id.
  const std::string out = git(f.dir.path(), {"-c", "alias.laesst=!sleep 30 & echo $!", "laesst"});
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "the child's open output is not waited for";
  const long child = std::stol(out);
  // git ended on its own, so its child is not killed by runGit. The test kills it afterwards
  // itself.
  EXPECT_TRUE(testing::processRunning(child)) << "git ended by itself, so what it left goes on";
  ::kill(static_cast<pid_t>(child), SIGKILL);
}

}  // namespace
}  // namespace varnix
