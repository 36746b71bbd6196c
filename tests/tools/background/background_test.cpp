/*
 * Tests the background command registry and its tools. They cover localAddress picking a loopback
 * address out of output, the exact texts of the start, read and stop tools, the limit of six
 * running commands with ids never reused, and process groups ending with their command or with the
 * registry. They also check that finished commands leave no waiting thread. Tests that attach
 * callbacks declare Watched before the registry, so it is destroyed later, because the registry's
 * threads may still call into it.
 */
#include "tools/background/background.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "base/utf8.h"
#include "platform/process_probe.h"
#include "tools/background/background_tools.h"
#include "tools/background/url.h"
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

// Records the change and output callbacks of a registry.
struct Watched {
  // Guards both fields, since the callbacks run on the registry's threads while the test reads.
  std::mutex mu;
  std::vector<BgInfo> changes;
  std::string output;

  void attach(Background& bg) {
    bg.OnChange = [this](const BgInfo& info) {
      std::lock_guard lock(mu);
      changes.push_back(info);
    };
    bg.OnOutput = [this](const std::string&, const std::string& text) {
      std::lock_guard lock(mu);
      output += text;
    };
  }
  std::vector<BgInfo> get() {
    std::lock_guard lock(mu);
    return changes;
  }
  std::string out() {
    std::lock_guard lock(mu);
    return output;
  }
};

// Reports a failed start with ADD_FAILURE, because ASSERT cannot be used in a function returning a
// value; the nullptr lets the caller assert.
std::shared_ptr<BgProc> started(Background& bg, const std::string& command) {
  auto entry = bg.start(defaultShell(), "", command);
  if (!entry) ADD_FAILURE() << entry.error().text();
  return entry ? *entry : nullptr;
}

TEST(LocalAddress, FindsTheFirstAddressOnThisMachine) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"Serving HTTP on 0.0.0.0 port 8000 (http://0.0.0.0:8000/) ...", "http://localhost:8000/"},
      {"  ➜  Local:   http://localhost:5173/\n  ➜  Network: use --host", "http://localhost:5173/"},
      {"listening at http://127.0.0.1:3000/app?x=1#top", "http://127.0.0.1:3000/app?x=1#top"},
      {"on https://[::1]:8443/api and more", "https://localhost:8443/api"},
      {"Uvicorn running on http://[::]:8000 (Press CTRL+C to quit)", "http://localhost:8000"},
      {"Ready on HTTP://LOCALHOST:4000.", "http://localhost:4000"},
      {"see \"http://localhost:1234/x\" or <http://localhost:9/>", "http://localhost:1234/x"},
      {"http://localhost", "http://localhost"},
      {"http://192.168.1.5:3000/ then http://localhost:3001/", "http://localhost:3001/"},
      {"http://localhost.example.org/ is not here", ""},
      {"http://example.com:80/", ""},
      {"ftp://localhost:21/", ""},
      {"kein Server", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(localAddress(c.text), c.want) << c.text;
}

TEST(Background, DevelopmentServerShowsItsAddressWithTheLoopbackName) {
  Watched watched;  // outlives the registry's waiting threads
  ToolboxOnFolder f;
  watched.attach(*f.tb.Bg);
  const std::string text =
      ok(startBackground(f.tb, Context(), "python3 -u -m http.server 0 --bind 0.0.0.0 --directory ."));
  ASSERT_TRUE(text.starts_with("Hintergrund-Befehl b1: läuft\nAdresse: http://localhost:")) << text;
  EXPECT_NE(text.find("Serving HTTP on 0.0.0.0"), std::string::npos) << text;

  const std::vector<BgInfo> list = f.tb.Bg->list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].Running);
  EXPECT_TRUE(list[0].URL.starts_with("http://localhost:")) << list[0].URL;
  EXPECT_TRUE(list[0].URL.ends_with("/")) << list[0].URL;
  const auto changes = watched.get();
  // The first change comes before any address is known, and the second carries the address found
  // in the output.
  ASSERT_EQ(changes.size(), 2u) << "start, then the address";
  EXPECT_EQ(changes[0].URL, "");
  EXPECT_EQ(changes[1].URL, list[0].URL);
  EXPECT_NE(watched.out().find("Serving HTTP"), std::string::npos);

  const std::string read = ok(readBackground(f.tb, "b1"));
  EXPECT_TRUE(read.starts_with("b1: läuft\nServing HTTP on 0.0.0.0 port")) << read;

  // The group id is taken before stopping, so the test can check afterwards that the whole process
  // group ended.
  const long group = f.tb.Bg->find("b1").value()->group->id();
  EXPECT_EQ(modelText(f.tb.Run(Context(), "stop_background", R"({"id":"b1"})")), "Beendet: b1");
  EXPECT_FALSE(f.tb.Bg->list()[0].Running);
  EXPECT_EQ(f.tb.Bg->list()[0].Code, -1);
  EXPECT_TRUE(eventually([&] { return !groupRunning(group); }));
  // Stopping a command that has already ended answers like the first stop, not with an error.
  EXPECT_EQ(ok(stopBackground(f.tb, "b1")), "Beendet: b1") << "a finished command stops without error";
}

TEST(Background, ACommandFailingAtOnceFailsTheStart) {
  ToolboxOnFolder f;
  const auto before = std::chrono::steady_clock::now();
  // A command that ends at once fails the start with its exit code and output, well within three
  // seconds; a command that ends with 0 still starts.
  EXPECT_EQ(err(startBackground(f.tb, Context(), "echo kaputt >&2; exit 1")),
            "Hintergrund-Befehl b1: beendet, Exit-Code 1\nkaputt");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  EXPECT_EQ(ok(startBackground(f.tb, Context(), "echo fertig")), "Hintergrund-Befehl b2: beendet, Exit-Code 0\nfertig");
  const auto asked = f.requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].Kind, "command");
  EXPECT_EQ(asked[0].Title, "Befehl im Hintergrund starten");
  EXPECT_EQ(asked[0].Command, "echo kaputt >&2; exit 1");
}

TEST(Background, AtMostSixRunAndIdsAreNeverReused) {
  Background bg;
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(started(bg, "sleep 30"));
  auto seventh = bg.start(defaultShell(), "", "sleep 30");
  ASSERT_FALSE(seventh);
  EXPECT_EQ(seventh.error().text(), "Es laufen schon 6 Hintergrund-Befehle. Erst einen mit stop_background beenden");
  EXPECT_EQ(bg.list().size(), 6u) << "a refused start registers nothing";

  // Stopping b3 frees a slot, yet the next id is b7 rather than b3.
  ASSERT_TRUE(bg.stop("b3"));
  auto next = started(bg, "sleep 30");
  ASSERT_TRUE(next);
  EXPECT_EQ(bg.info(*next).ID, "b7");

  const auto before = std::chrono::steady_clock::now();
  bg.stopAll();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  for (const BgInfo& info : bg.list()) EXPECT_FALSE(info.Running) << info.ID;
}

TEST(Background, WhatItStartedEndsWithIt) {
  // Declared first so that it outlives the registry's waiting threads.
  Watched watched;
  Background bg;
  watched.attach(bg);
  // "$!" prints the pid of the background sleep. After the shell itself ends, that grandchild must
  // end too, which the test checks through the printed pid.
  auto entry = started(bg, "sleep 30 & echo $!; sleep 0.2");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->done.wait(Context(), 5s));
  const BgInfo info = bg.info(*entry);
  EXPECT_FALSE(info.Running);
  EXPECT_EQ(info.Code, 0);
  const long child = std::stol(entry->out->text());
  EXPECT_TRUE(eventually([&] { return !processRunning(child); }));
  const auto changes = watched.get();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(changes[0].Running);
  EXPECT_FALSE(changes[1].Running) << "the end is announced after the start";
}

TEST(Background, TheFirstAddressStays) {
  Background bg;
  auto entry = started(bg, "echo http://localhost:1111/; sleep 0.2; echo http://localhost:2222/");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->done.wait(Context(), 5s));
  EXPECT_EQ(bg.info(*entry).URL, "http://localhost:1111/");
}

TEST(Background, ReadAndStopByIdOrList) {
  ToolboxOnFolder f;
  EXPECT_EQ(ok(readBackground(f.tb, "")), "Keine Hintergrund-Befehle.");
  auto quiet = started(*f.tb.Bg, "sleep 30");
  // The '#' makes the 100 x's a shell comment, so the output is just "eins" and "zwei", while the
  // listing cuts the command to its first 80 bytes and adds "…".
  const std::string longCommand = "echo eins # " + std::string(100, 'x') + "\necho zwei";
  auto talker = started(*f.tb.Bg, longCommand);
  ASSERT_TRUE(quiet && talker);
  ASSERT_TRUE(talker->done.wait(Context(), 5s));

  EXPECT_EQ(ok(readBackground(f.tb, "")),
            "b1: sleep 30 (läuft)\nb2: " + std::string(longCommand.substr(0, 80)) + "… (beendet, Exit-Code 0)");
  EXPECT_EQ(ok(readBackground(f.tb, "b1")), "b1: läuft\n(noch keine Ausgabe)");
  EXPECT_EQ(ok(readBackground(f.tb, "b2")), "b2: beendet, Exit-Code 0\neins\nzwei");

  const std::string notFound =
      "Hintergrund-Befehl \"b9\" gibt es nicht (mehr). Nach einem Neustart der App laufen alte Hintergrund-Befehle "
      "nicht weiter. Bei Bedarf mit start_background neu starten";
  EXPECT_EQ(err(readBackground(f.tb, "b9")), notFound);
  EXPECT_EQ(modelText(f.tb.Run(Context(), "stop_background", R"({"id":"b9"})")), "FEHLER: " + notFound);
  EXPECT_EQ(ok(stopBackground(f.tb, "b1")), "Beendet: b1");
  // A command stopped before it printed anything reads with Exit-Code -1 and the no-output text.
  EXPECT_EQ(ok(readBackground(f.tb, "b1")), "b1: beendet, Exit-Code -1\n(noch keine Ausgabe)");
}

TEST(Background, LongOutputIsReadFromItsEnd) {
  ToolboxOnFolder f;
  // With MaxOutput at 1000 the command prints 5004 bytes; reading keeps only the end, 496 x's plus
  // ENDE, after the cut mark.
  f.tb.MaxOutput = 1000;
  auto entry = started(*f.tb.Bg, "head -c 5000 /dev/zero | tr '\\0' x; echo -n ENDE");
  ASSERT_TRUE(entry && entry->done.wait(Context(), 5s));
  EXPECT_EQ(ok(readBackground(f.tb, "b1")),
            "b1: beendet, Exit-Code 0\n" + std::string(kHeadCutMark) + std::string(496, 'x') + "ENDE");
}

TEST(Background, RefusedAndStoppedStartsRunNothing) {
  ToolboxOnFolder f;
  // A blank command is refused before anything else happens.
  EXPECT_EQ(err(startBackground(f.tb, Context(), " ")), "command fehlt");
  f.answer = [](const PermRequest&) { return PermAnswer{Decision::Refuse, ""}; };
  EXPECT_EQ(err(startBackground(f.tb, Context(), "sleep 30")),
            "Der Nutzer hat abgelehnt. Frag nach, was er stattdessen möchte.");
  const Context turn = Context().withCancel();
  // The turn is cancelled from inside the answer, so even a granted start runs nothing and
  // registers nothing.
  f.answer = [&](const PermRequest&) {
    turn.cancel();
    return PermAnswer{Decision::Once, ""};
  };
  EXPECT_EQ(err(startBackground(f.tb, turn, "sleep 30")), "vom Nutzer abgebrochen");
  EXPECT_TRUE(f.tb.Bg->list().empty());
}

TEST(Background, DroppingTheRegistryStopsItsCommands) {
  long group = 0;
  {
    // The registry lives only in this block, so leaving it must end the command's process group.
    Background bg;
    auto entry = started(bg, "sleep 30");
    ASSERT_TRUE(entry);
    group = entry->group->id();
    EXPECT_TRUE(groupRunning(group));
  }
  EXPECT_TRUE(eventually([&] { return !groupRunning(group); }));
}

// The address space of this process in MiB, from /proc.
long addressSpaceMiB() {
  // VmSize is given in kB, so dividing by 1024 gives MiB; -1 when the line is missing.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) return std::stol(line.substr(7)) / 1024;
  }
  return -1;
}

TEST(Background, FinishedCommandsLeaveNoThreadBehind) {
  // A waiting thread left unjoined keeps its stack (8 MiB here) until the registry goes.
  Background bg;
  // One command runs before the first measurement, so whatever the first start sets up once is
  // already counted.
  ASSERT_TRUE(started(bg, "true"));
  ASSERT_TRUE(bg.find("b1").value()->done.wait(Context(), 10s));
  const long before = addressSpaceMiB();
  ASSERT_GT(before, 0);
  // The 39 later commands would add about 312 MiB if each kept an 8 MiB stack, well over the 100
  // MiB the check allows.
  constexpr int kCommands = 40;
  for (int i = 2; i <= kCommands; ++i) {
    auto entry = started(bg, "true");
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->done.wait(Context(), 10s));
  }
  // The last threads may still be on their way out.
  EXPECT_TRUE(eventually([&] { return addressSpaceMiB() - before < 100; }, 5s))
      << "grew by " << addressSpaceMiB() - before << " MiB over " << kCommands << " finished commands";
}

TEST(Background, InfoAsJson) {
  // The fields in order are id, command, running, code, started and url; the JSON keeps that
  // order.
  BgInfo info{"b2", "npm run dev", true, -1, 1700000000000, "http://localhost:5173/"};
  EXPECT_EQ(toJson(info).dump(),
            R"({"id":"b2","command":"npm run dev","running":true,"code":-1,"started":1700000000000,)"
            R"("url":"http://localhost:5173/"})");
}

}  // namespace
}  // namespace varnix
