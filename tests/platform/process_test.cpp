/*
 * Tests startGroup and ProcGroup. Programs get input either whole or written live, send output and
 * errors to sink callbacks, and report an exit code through wait(). The tests mostly call wait(),
 * then release(keep), which decides whether processes left behind by the group survive, then
 * finishOutput(), which reports whether the output closed in time. Process state is read from
 * /proc through the probe helpers, with eventually() waiting for changes that happen
 * asynchronously. findProgramIn's PATH search and startDetached are covered at the end.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "platform/child_env.h"
#include "platform/detached.h"
#include "platform/process_path.h"
#include "platform/process_probe.h"
#include "support/temp_dir.h"

namespace varnix {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::groupRunning;
using testing::processRunning;
using testing::procStat;

// Output collected from the reading thread; safe to read at any time.
struct Collected {
  // Guards text, because the sink runs on the reading thread while the test reads.
  std::mutex mu;
  std::string text;
  OutputFunc sink() {
    return [this](std::string_view b) {
      std::lock_guard lock(mu);
      text.append(b);
    };
  }
  std::string get() {
    std::lock_guard lock(mu);
    return text;
  }
  // The first line once it is complete.
  long firstNumber() {
    // Waits for the newline so stol sees the whole number: output "1234\n" arriving as "12" then
    // "34\n" would otherwise give 12. If no line ever comes, 0 is returned.
    long n = 0;
    eventually([&] {
      const std::string t = get();
      const size_t nl = t.find('\n');
      if (nl == std::string::npos) return false;
      n = std::stol(t.substr(0, nl));
      return true;
    });
    return n;
  }
};

ProcessSpec sh(std::string script, Collected& out) {
  ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", std::move(script)};
  spec.output = out.sink();
  return spec;
}

// A start failure becomes a test failure and a null pointer, which callers stop on with
// ASSERT_TRUE(group).
std::shared_ptr<ProcGroup> started(ProcessSpec spec) {
  auto group = startGroup(std::move(spec));
  if (!group) ADD_FAILURE() << group.error().text();
  return group ? *group : nullptr;
}

TEST(Process, InputOutputErrorAndExitCodeShareOneWriter) {
  Collected out;
  // No errors sink is set, so stderr shares the output sink: the echoed input and "fehler" arrive
  // in one string, and exit 3 comes back from wait().
  auto spec = sh("cat; echo fehler >&2; exit 3", out);
  spec.input = "eingabe\n";
  auto group = started(std::move(spec));
  ASSERT_TRUE(group);
  EXPECT_EQ(group->wait(), 3);
  group->release(true);
  EXPECT_TRUE(group->finishOutput());
  EXPECT_EQ(out.get(), "eingabe\nfehler\n");
}

TEST(Process, SeparateErrorWriter) {
  Collected out, err;
  auto spec = sh("echo aus; echo fehler >&2", out);
  spec.errors = err.sink();
  auto group = started(std::move(spec));
  ASSERT_TRUE(group);
  EXPECT_EQ(group->wait(), 0);
  group->release(true);
  group->finishOutput();
  EXPECT_EQ(out.get(), "aus\n");
  EXPECT_EQ(err.get(), "fehler\n");
}

TEST(Process, LargeInputAndOutputStream) {
  Collected out;
  // Both the 2 MiB input and the 3000000-byte output exceed a pipe's buffer, so the run can finish
  // only if input is fed while output is drained. wc -c reports 2*1024*1024 = 2097152, and the
  // total is the 8 bytes of "2097152\n" plus 3000000.
  auto spec = sh("wc -c; head -c 3000000 /dev/zero", out);
  spec.input = std::string(2 * 1024 * 1024, 'x');
  auto group = started(std::move(spec));
  ASSERT_TRUE(group);
  EXPECT_EQ(group->wait(), 0);
  group->release(true);
  group->finishOutput();
  const std::string text = out.get();
  EXPECT_EQ(text.substr(0, text.find('\n')), "2097152");
  EXPECT_EQ(text.size(), std::string("2097152\n").size() + 3000000);
}

TEST(Process, InputNobodyReadsDoesNotHurt) {
  Collected out;
  // sh exits without reading its 1 MiB of input; the exit code and finishOutput must still
  // succeed.
  auto spec = sh("exit 0", out);
  spec.input = std::string(1024 * 1024, 'x');
  auto group = started(std::move(spec));
  ASSERT_TRUE(group);
  EXPECT_EQ(group->wait(), 0);
  group->release(true);
  EXPECT_TRUE(group->finishOutput());
}

TEST(Process, LiveInputIsAConversation) {
  Collected out;
  auto spec = sh("while read line; do echo \"zurück: $line\"; done; echo ende", out);
  spec.liveInput = true;
  auto group = started(std::move(spec));
  ASSERT_TRUE(group);
  ASSERT_TRUE(group->writeInput("eins\n", Context()).has_value());
  // The answer comes while the input is still open.
  ASSERT_TRUE(eventually([&] { return out.get() == "zurück: eins\n"; }));
  // More than a pipe holds, written while the program reads.
  const std::string many(200 * 1024, 'x');
  ASSERT_TRUE(group->writeInput(many + "\n", Context()).has_value());
  // Closing the input ends the read loop, which lets the script print "ende".
  group->closeInput();
  EXPECT_EQ(group->wait(), 0);
  group->release(true);
  EXPECT_TRUE(group->finishOutput());
  EXPECT_EQ(out.get(), "zurück: eins\nzurück: " + many + "\nende\n");
  // Once the input is closed, further writes fail.
  EXPECT_FALSE(group->writeInput("zu spät\n", Context()).has_value());
}

TEST(Process, LiveInputOfAnEndedProgramFailsQuietly) {
  Collected out;
  // exec 0<&- closes the shell's stdin, so the pipe has no reader while sleep keeps the process
  // alive.
  auto spec = sh("exec 0<&-; sleep 30", out);
  spec.liveInput = true;
  auto group = started(std::move(spec));
  ASSERT_TRUE(group);
  // The program closed its input: the write fails, and SIGPIPE does not end the tests.
  ASSERT_TRUE(eventually([&] { return !group->writeInput("x\n", Context()).has_value(); }));
  // A full pipe nobody reads waits only as long as the context lets it.
  Collected quiet;
  auto stuck = sh("sleep 30", quiet);
  stuck.liveInput = true;
  auto waiting = started(std::move(stuck));
  ASSERT_TRUE(waiting);
  // 1 MiB exceeds the pipe's buffer and sleep never reads, so the write can only end at the 200 ms
  // deadline.
  auto r = waiting->writeInput(std::string(1 << 20, 'y'), Context().withTimeout(200ms));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrorKind::DeadlineExceeded));
  group->kill();
  waiting->kill();
}

TEST(Process, EnvironmentAndFolder) {
  testing::TempDir dir;
  Collected out;
  auto spec = sh("echo \"$VARNIX_PROBE $HOME\"; pwd", out);
  spec.env = {{"VARNIX_PROBE", "eins"}, {"HOME", "/anderswo"}};
  spec.folder = dir.path().string();
  auto group = started(std::move(spec));
  ASSERT_TRUE(group);
  group->wait();
  group->release(true);
  group->finishOutput();
  // pwd prints the folder with links resolved, so the expected path is canonicalised too.
  EXPECT_EQ(out.get(), "eins /anderswo\n" + std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(Process, StartFailuresAreGermanErrors) {
  Collected out;
  auto missing = sh("true", out);
  missing.program = "varnix-gibt-es-nicht";
  auto r1 = startGroup(std::move(missing));
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().text(), "Programm \"varnix-gibt-es-nicht\" nicht gefunden");

  auto noFolder = sh("true", out);
  noFolder.folder = "/gibt/es/nicht";
  auto r2 = startGroup(std::move(noFolder));
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().text(), "Arbeitsordner \"/gibt/es/nicht\" nicht gefunden");
}

TEST(Process, EndedBySignalHasNoExitCode) {
  Collected out;
  auto group = started(sh("kill -9 $$", out));
  ASSERT_TRUE(group);
  // The shell kills itself with signal 9, so there is no exit code and wait() gives -1.
  EXPECT_EQ(group->wait(), -1);
}

TEST(Process, KillEndsTheWholeGroup) {
  Collected out;
  // $! is the background sleep's pid, echoed as the first line for firstNumber.
  auto group = started(sh("sleep 30 & echo $!; sleep 30", out));
  ASSERT_TRUE(group);
  const long child = out.firstNumber();
  ASSERT_TRUE(processRunning(child));
  group->kill();
  EXPECT_EQ(group->wait(), -1);
  group->release(false);
  EXPECT_TRUE(group->finishOutput());
  EXPECT_TRUE(eventually([&] { return !processRunning(child); }));
  // After the kill, no process with the group's id as its process group may still run.
  EXPECT_FALSE(groupRunning(group->id()));
}

// A grandchild that left the group with setsid and holds the output open is
// ended with the group, so the output closes at once instead of after the wait.
TEST(Process, EndingTheTreeReachesWhatLeftTheGroup) {
  struct Case {
    const char* name;
    const char* script;
    bool stop;  // stopped while running, else released after the program ended
  };
  const Case cases[] = {
      {"stopped", "setsid sleep 30 & echo $!; sleep 30", true},
      {"ended, released", "setsid sleep 30 & echo $!", false},
  };
  for (const Case& c : cases) {
    Collected out;
    auto group = started(sh(c.script, out));
    ASSERT_TRUE(group) << c.name;
    const long grandchild = out.firstNumber();
    // setsid makes the grandchild lead its own group, so its group equals its pid. The wait covers
    // the moment between fork and setsid.
    ASSERT_TRUE(eventually([&] { return procStat(grandchild).group == grandchild; })) << c.name << ": left the group";
    const auto before = std::chrono::steady_clock::now();
    if (c.stop) group->kill();
    group->wait();
    group->release(false);
    EXPECT_TRUE(group->finishOutput()) << c.name << ": nothing holds the output any more";
    // The bound is far below the grandchild's 30 seconds, so the output must have closed because
    // the grandchild was ended.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms) << c.name;
    EXPECT_TRUE(eventually([&] { return !processRunning(grandchild); })) << c.name;
  }
}

TEST(Process, ReleaseDecidesAboutWhatWasLeftBehind) {
  // The background sleep stays running with keep true and is ended with keep false.
  for (bool keep : {true, false}) {
    Collected out;
    auto group = started(sh("sleep 30 >/dev/null 2>&1 & echo $!", out));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->wait(), 0);
    group->release(keep);
    EXPECT_TRUE(group->finishOutput());
    // The script's only output is the pid line; stol stops at the newline.
    const long child = std::stol(out.get());
    if (keep) {
      EXPECT_TRUE(processRunning(child));
      // A kill after the release does nothing.
      group->kill();
      std::this_thread::sleep_for(50ms);
      EXPECT_TRUE(processRunning(child));
      ::kill(static_cast<pid_t>(child), SIGKILL);
    } else {
      EXPECT_TRUE(eventually([&] { return !processRunning(child); }));
    }
  }
}

TEST(Process, OutputHeldOpenByAChildIsGivenUpAfterTheWait) {
  Collected out;
  auto spec = sh("sleep 30 & echo $!", out);
  // The background sleep inherits stdout and holds it for 30 s. outputWait caps how long
  // finishOutput waits, so it gives up and returns false well within 2 s.
  spec.outputWait = 200ms;
  auto group = started(std::move(spec));
  ASSERT_TRUE(group);
  EXPECT_EQ(group->wait(), 0);
  group->release(true);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(group->finishOutput());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  const long child = std::stol(out.get());
  // release(true) left the child running; the test ends it itself.
  EXPECT_TRUE(processRunning(child));
  ::kill(static_cast<pid_t>(child), SIGKILL);
}

TEST(Process, DroppingAGroupEndsIt) {
  Collected out;
  long child = 0;
  long id = 0;
  {
    // The group lives only in this scope; dropping the last pointer must end the child and the
    // whole group.
    auto group = started(sh("sleep 30 & echo $!; sleep 30", out));
    ASSERT_TRUE(group);
    child = out.firstNumber();
    id = group->id();
  }
  EXPECT_TRUE(eventually([&] { return !processRunning(child) && !groupRunning(id); }));
}

TEST(Process, ChildStartsWithDefaultSignalsAndNoInheritedFiles) {
  // What this process ignores or holds open must not reach the program.
  struct sigaction old {};
  // Ignoring SIGPIPE here survives exec. If the child inherited it, yes would get a write error
  // after head exits and print "Broken pipe" instead of dying quietly.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  const int opened = ::open("/dev/null", O_RDONLY);
  // Descriptor 50 is open in this process; it must not show up in the child's /proc/$$/fd listing.
  const int held = ::dup2(opened, 50);
  ::close(opened);
  ASSERT_EQ(held, 50);

  Collected out;
  auto group = started(sh("yes | head -c 6; ls /proc/$$/fd", out));
  ASSERT_TRUE(group);
  EXPECT_EQ(group->wait(), 0);
  group->release(true);
  group->finishOutput();
  ::sigaction(SIGPIPE, &old, nullptr);
  ::close(held);

  const std::string text = out.get();
  EXPECT_EQ(text.substr(0, 6), "y\ny\ny\n");
  EXPECT_EQ(text.find("Broken pipe"), std::string::npos) << text;
  // The surrounding newlines match 50 only as a whole entry of ls output.
  EXPECT_EQ(text.find("\n50\n"), std::string::npos) << text;
}

TEST(ProcessPath, FindsExecutablesOnly) {
  testing::TempDir dir;
  const auto exe = dir / "werkzeug";
  const auto plain = dir / "notiz";
  { std::ofstream(exe) << "#!/bin/sh\n"; }
  { std::ofstream(plain) << "text\n"; }
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dir / "ordner");
  // The list holds two empty entries and a missing folder, which the search must pass over.
  const std::string path = "::" + dir.path().string() + ":/gibt/es/nicht";
  EXPECT_EQ(findProgramIn("werkzeug", path), exe.string());
  EXPECT_EQ(findProgramIn("notiz", path), "");
  EXPECT_EQ(findProgramIn("ordner", path), "");
  EXPECT_EQ(findProgramIn("fehlt", path), "");
  EXPECT_EQ(findProgramIn("werkzeug", ""), "");
  // A name with a slash is taken as a path and needs no PATH, but it must still be executable, as
  // the notiz case below shows.
  EXPECT_EQ(findProgramIn(exe.string(), ""), exe.string());
  EXPECT_EQ(findProgramIn(plain.string(), path), "");
  EXPECT_EQ(findProgramIn("", path), "");
}

// The program after an update: a session of its own, the environment it is
// given, and none of varnix's credentials.
TEST(Detached, OwnSessionGivenEnvironmentNoCredential) {
  testing::TempDir dir;
  // Only the first listed credential variable is planted.
  testing::ScopedEnv key(std::string(kOwnCredentialVariables.front()), "geheim-neustart");
  const std::string out = (dir / "out").string();
  // Field 6 of /proc/PID/stat is the session id; cut splits on spaces, which works because the
  // command name "sh" has none. Writing to a .tmp file and renaming means exists() never sees a
  // half-written file.
  const std::string script = "{ cut -d' ' -f6 /proc/$$/stat; echo $$; env; } > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"";
  // After "-c script", "sh" becomes $0 and the output path becomes $1.
  ASSERT_TRUE(startDetached("/bin/sh", {"-c", script, "sh", out}, {{"VARNIX_TEST_NEU", "ja"}}));
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(out); }));
  std::istringstream said(testing::readFile(out));
  std::string session, pid;
  std::getline(said, session);
  std::getline(said, pid);
  EXPECT_EQ(session, pid) << "leads a session of its own";
  const std::string env = said.str();
  EXPECT_NE(env.find("\nVARNIX_TEST_NEU=ja\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("geheim-neustart"), std::string::npos) << env;

  // A missing program is reported at once, with its path in the message.
  const Status missing = startDetached((dir / "fehlt").string(), {}, {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("fehlt"), std::string::npos) << missing.error().text();
}

}  // namespace
}  // namespace varnix
