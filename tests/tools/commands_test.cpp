/*
 * Tests the command tools: runCommand through a toolbox rooted in a temporary folder, runProcess
 * called directly with a ProcessSpec, and the helpers that pick and prepare the shell. The
 * runCommand tests use ToolboxOnFolder, whose Ask callback records every permission request and
 * returns the scripted answer. This lets a test check both the output and what the user was asked.
 * Results are plain text that starts with an "Exit-Code" line, and lines() splits them so single
 * lines can be compared. The lifetime tests read PIDs printed by the shell and poll groupRunning
 * or processRunning to see which processes survive a timeout, a cancel or a detach.
 */
#include "tools/commands.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/utf8.h"
#include "platform/process_probe.h"
#include "tools/commands_fixture.h"

namespace varnix {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::groupRunning;
using testing::processRunning;
using testing::ToolboxOnFolder;

using testing::err;
using testing::ok;

// The lines of a result after its "Exit-Code" line.
std::vector<std::string> lines(std::string_view text) {
  // Splits every line, the "Exit-Code" line included, so callers index past it themselves. For
  // example, "Exit-Code: 0\nx" gives two parts.
  std::vector<std::string> out;
  size_t start = 0;
  // Using <= keeps a final empty element after a trailing newline ("a\n" gives "a" and ""), and an
  // empty text still yields one empty string.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    // The last line has no newline, so npos is mapped to the end to take the rest of the text.
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(start, end - start));
    // After the last line start becomes size()+1, which ends the loop.
    start = end + 1;
  }
  return out;
}

TEST(RunCommand, ExitCodeAndOutput) {
  ToolboxOnFolder f;
  // The expected texts show that stderr is merged into the output and an empty output becomes a
  // placeholder line. CR LF and a lone CR both turn into newlines, ANSI colour sequences are
  // dropped, and the final newline is trimmed. A null want marks the case that is checked against
  // the folder instead.
  struct Case {
    const char* command;
    const char* want;
  } cases[] = {
      {"printf 'eins\\nzwei\\n'; exit 3", "Exit-Code: 3\neins\nzwei"},
      {"true", "Exit-Code: 0\n(keine Ausgabe)"},
      {"echo fehler >&2", "Exit-Code: 0\nfehler"},
      {"printf 'a\\r\\nb\\rc\\033[31mrot\\033[0m'", "Exit-Code: 0\na\nb\ncrot"},
      {"pwd", nullptr},
  };
  for (const Case& c : cases) {
    // The 10 is the time limit in seconds. ok() records a failure with the error text when the
    // call did not succeed.
    const std::string got = ok(runCommand(f.tb, Context(), c.command, 10));
    if (c.want != nullptr) {
      EXPECT_EQ(got, c.want) << c.command;
    } else {
      // pwd must print tb.Root, which shows the command runs in the toolbox's folder and not in
      // the test's working directory.
      EXPECT_EQ(got, "Exit-Code: 0\n" + f.dir.path().string()) << "runs in the project folder";
    }
  }
  const auto asked = f.requests();
  // The default answer is Once, so each of the five commands asks anew and leaves exactly one
  // request.
  ASSERT_EQ(asked.size(), std::size(cases));
  EXPECT_EQ(asked[0].Kind, "command");
  EXPECT_EQ(asked[0].Title, "Befehl ausführen");
  EXPECT_EQ(asked[0].Command, cases[0].command);
}

TEST(RunCommand, TheToolRouteRunsIt) {
  ToolboxOnFolder f;
  // Goes through the generic Run path, with the tool name and JSON arguments as the model would
  // send them, rather than calling runCommand directly.
  EXPECT_EQ(modelText(f.tb.Run(Context(), "run_command", R"({"command":"echo hallo","timeout_sec":5})")),
            "Exit-Code: 0\nhallo");
}

TEST(RunCommand, AMegabyteOfOutputKeepsItsEnd) {
  ToolboxOnFolder f;
  const auto before = std::chrono::steady_clock::now();
  // Produces 1048576 'x' bytes followed by "ENDE", with a limit of 30 seconds.
  const std::string got = ok(runCommand(f.tb, Context(), "head -c 1048576 /dev/zero | tr '\\0' x; echo -n ENDE", 30));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  // The kept text is the last 30000 bytes after the cut mark: 29996 'x' plus the 4 bytes of
  // "ENDE".
  const std::string want = "Exit-Code: 0\n" + std::string(kHeadCutMark) + std::string(30000 - 4, 'x') + "ENDE";
  EXPECT_EQ(got.size(), want.size());
  EXPECT_EQ(got, want);
}

// Each 'ä' is 2 bytes, so 20000 of them give 40000 bytes. Keeping the last 30001 bytes would begin
// in the middle of a character. The test expects the cut to move forward to the boundary, which
// leaves 15000 whole characters, or 30000 bytes.
TEST(RunProcess, TheKeptEndStartsOnAWholeCharacter) {
  ProcessSpec spec;
  spec.program = "python3";
  spec.args = {"-c", "import sys; sys.stdout.buffer.write('ä'.encode() * 20000)"};
  const std::string got = ok(runProcess(Context(), spec, 10, {}, 30001));
  const std::string prefix = "Exit-Code: 0\n" + std::string(kHeadCutMark);
  ASSERT_TRUE(got.starts_with(prefix));
  std::string tail;
  for (int i = 0; i < 15000; ++i) tail += "ä";
  EXPECT_EQ(got.substr(prefix.size()), tail);
}

TEST(RunProcess, TimeOutEndsTheCommandAndEverythingItStarted) {
  // echo $$ prints the shell's PID, which is read below as its process group. The backgrounded
  // sleep checks that children the command started also end.
  ProcessSpec spec = shellCommand(defaultShell(), "", "echo $$; echo teil; sleep 60 & sleep 60");
  const auto before = std::chrono::steady_clock::now();
  // A 1-second limit against 60-second sleeps forces the timeout path.
  const std::string got = ok(runProcess(Context(), spec, 1, {}, 30000));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  const auto parts = lines(got);
  // The four lines are the exit code, the PID, "teil" and the timeout note. Output printed before
  // the kill is kept.
  ASSERT_EQ(parts.size(), 4u) << got;
  EXPECT_EQ(parts[0], "Exit-Code: -1");
  EXPECT_EQ(parts[2], "teil");
  EXPECT_EQ(parts[3], "(Abgebrochen: Zeitlimit 1 s überschritten. Für Server start_background verwenden.)");
  const long group = std::stol(parts[1]);
  // groupRunning is polled because the killed processes may take a moment to disappear.
  EXPECT_TRUE(eventually([&] { return !groupRunning(group); })) << "a process of the command is left";
}

TEST(RunProcess, CancelledTurnEndsTheCommand) {
  const Context ctx = Context().withCancel();
  // The file name includes the test's own PID, so concurrent test runs do not share a file.
  std::string pidFile = (std::filesystem::temp_directory_path() / ("varnix-pid-" + std::to_string(::getpid()))).string();
  ProcessSpec spec = shellCommand(defaultShell(), "", "echo $$ > '" + pidFile + "'; sleep 60");
  std::thread stopper([&] {
    // The cancel waits until the shell has written its PID, so the cancellation hits a running
    // command and not one still starting.
    eventually([&] { return std::filesystem::exists(pidFile) && std::filesystem::file_size(pidFile) > 0; });
    ctx.cancel();
  });
  const auto r = runProcess(ctx, spec, 30, {}, 30000);
  stopper.join();
  EXPECT_EQ(err(r), "vom Nutzer abgebrochen");
  // Cancellation is reported as its own error kind, distinct from a timeout, which yields a normal
  // result with Exit-Code -1.
  EXPECT_TRUE(r.error().is(ErrorKind::Cancelled));
  const long group = std::stol(testing::readFile(pidFile));
  std::filesystem::remove(pidFile);
  EXPECT_TRUE(eventually([&] { return !groupRunning(group); }));
}

// A child that the command itself backgrounds, with its output redirected, keeps running after
// runCommand returns. The test kills it by PID afterwards.
TEST(RunCommand, WhatACommandDetachedOutlivesIt) {
  ToolboxOnFolder f;
  const std::string got = ok(runCommand(f.tb, Context(), "sleep 30 >/dev/null 2>&1 & echo $!", 10));
  const auto parts = lines(got);
  ASSERT_EQ(parts.size(), 2u) << got;
  // The first line is the exit code and the second is $!, the PID of the backgrounded sleep.
  const long child = std::stol(parts[1]);
  EXPECT_TRUE(processRunning(child));
  ::kill(static_cast<pid_t>(child), SIGKILL);
}

TEST(RunCommand, LiveOutputArrivesAsWholeCharacters) {
  ToolboxOnFolder f;
  std::mutex mu;
  std::vector<std::string> chunks;
  // Live receives output chunks while the command runs. The mutex guards chunks in case the
  // callback runs on another thread.
  f.tb.Live = [&](const std::string& text) {
    std::lock_guard lock(mu);
    chunks.push_back(text);
  };
  // The first flush comes while only the first byte of "ä" has arrived.
  const std::string got = ok(runCommand(f.tb, Context(), "printf 'a\\303'; sleep 0.3; printf '\\244 b'", 10));
  EXPECT_EQ(got, "Exit-Code: 0\naä b");
  std::lock_guard lock(mu);
  ASSERT_GE(chunks.size(), 2u);
  std::string joined;
  for (const std::string& c : chunks) {
    EXPECT_TRUE(isValidUtf8(c)) << c;
    // EF BF BD is U+FFFD in UTF-8. Finding none means a split character was held back rather than
    // replaced.
    EXPECT_EQ(c.find("\xEF\xBF\xBD"), std::string::npos) << c;
    joined += c;
  }
  // Joined together, the chunks must equal the final output without its Exit-Code line, so no byte
  // is lost or repeated.
  EXPECT_EQ(joined, "aä b");
}

TEST(RunCommand, RefusedBlankOrStoppedCommandsDoNotRun) {
  ToolboxOnFolder f;
  const std::string marker = (f.dir / "gelaufen").string();
  const std::string command = "touch '" + marker + "'";

  // A command of only whitespace is refused before any permission question, so no request is
  // recorded.
  EXPECT_EQ(err(runCommand(f.tb, Context(), "  \n ", 10)), "command fehlt");
  EXPECT_TRUE(f.requests().empty());

  f.answer = [](const PermRequest&) { return PermAnswer{Decision::Refuse, "lieber nicht"}; };
  // The refusal reason given in the answer is passed on in the error text.
  EXPECT_EQ(err(runCommand(f.tb, Context(), command, 10)), "Der Nutzer hat abgelehnt und sagt: lieber nicht");

  // The user stops the turn while the question is open, then the answer arrives.
  const Context turn = Context().withCancel();
  // Cancelling inside the answer simulates a stop while the question is open. The Once answer that
  // follows must not start the command.
  f.answer = [&](const PermRequest&) {
    turn.cancel();
    return PermAnswer{Decision::Once, ""};
  };
  EXPECT_EQ(err(runCommand(f.tb, turn, command, 10)), "vom Nutzer abgebrochen");
  // The marker file's absence covers all three calls: none of them ran touch.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RunCommand, TimeLimitDefaultsAndCap) {
  struct Case {
    int64_t given, want;
  } cases[] = {{0, 120}, {-5, 120}, {1, 1}, {5, 5}, {600, 600}, {1000, 600}};
  for (const Case& c : cases) EXPECT_EQ(commandSeconds(c.given), c.want) << c.given;
}

TEST(Shell, CommandLineForBashAndPowerShell) {
  // The first element of the shell vector becomes the program. The rest, plus one script, becomes
  // args: "--noprofile", "--norc", "-c" and a prefix joined to the command with "; ".
  const ProcessSpec bash = shellCommand({"bash", "--noprofile", "--norc", "-c"}, "/tmp", "echo hi");
  EXPECT_EQ(bash.program, "bash");
  ASSERT_EQ(bash.args.size(), 4u);
  EXPECT_EQ(bash.args[2], "-c");
  EXPECT_TRUE(bash.args[3].ends_with("; echo hi"));
  EXPECT_EQ(bash.folder, "/tmp");
  EXPECT_EQ(bash.outputWait, std::chrono::milliseconds(3000));

  // For PowerShell the prefix switches console output to UTF-8 and silences progress records
  // before the user's command.
  const ProcessSpec ps = shellCommand({"/opt/pwsh/pwsh", "-NoProfile", "-NonInteractive", "-Command"}, "/tmp", "dir");
  ASSERT_EQ(ps.args.size(), 4u);
  EXPECT_EQ(ps.args[3],
            "[Console]::OutputEncoding=[Text.Encoding]::UTF8; $ProgressPreference='SilentlyContinue'; dir");
}

TEST(Shell, DefaultShellFollowsTheSearchPath) {
  testing::TempDir bin;
  const auto pwsh = bin / "pwsh";
  { std::ofstream(pwsh) << "#!/bin/sh\n"; }
  std::filesystem::permissions(pwsh, std::filesystem::perms::owner_all);
  {
    testing::ScopedEnv path("PATH", bin.path().c_str());
    // When pwsh is found on PATH, defaultShell uses its full path. The block ends this override
    // before PATH is set again.
    EXPECT_EQ(defaultShell(), (std::vector<std::string>{pwsh.string(), "-NoProfile", "-NonInteractive", "-Command"}));
  }
  testing::ScopedEnv path("PATH", "/usr/bin:/bin");
  // When no pwsh is on the given PATH, the fallback is bash by bare name with its profile and rc
  // files turned off.
  EXPECT_EQ(defaultShell(), (std::vector<std::string>{"bash", "--noprofile", "--norc", "-c"}));
}

TEST(Shell, BashPrefixKeepsOutputPlainUtf8) {
  ToolboxOnFolder f;
  testing::ScopedEnv lang("LANG", "C");
  testing::ScopedEnv all("LC_ALL", nullptr);
  // With a non-UTF-8 LANG and no LC_ALL, the bash prefix sets LC_ALL to C.UTF-8. It also sets
  // pagers to cat and TERM to dumb, so tools neither page nor colour.
  EXPECT_EQ(ok(runCommand(f.tb, Context(), "echo \"$LC_ALL|$PAGER|$GIT_PAGER|$TERM\"", 10)),
            "Exit-Code: 0\nC.UTF-8|cat|cat|dumb");
  testing::ScopedEnv utf("LANG", "de_DE.UTF-8");
  // A LANG that already names UTF-8 leaves LC_ALL unset.
  EXPECT_EQ(ok(runCommand(f.tb, Context(), "echo \"[$LC_ALL]\"", 10)), "Exit-Code: 0\n[]")
      << "a UTF-8 locale of the user stays";
}

}  // namespace
}  // namespace varnix
