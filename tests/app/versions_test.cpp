// The versions commands through the bridge, and the version after a task.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <future>
#include <thread>

#include "agent/agent_rig.h"
#include "versions/git_prefs.h"
#include "app_rig.h"
#include "base/utf8.h"
#include "git_fixture.h"
#include "support/crashed_write.h"

namespace varnix::testing {
namespace {

using namespace std::chrono_literals;

struct VersionsRig {
  // Members are built in declaration order. sandbox comes first, and sid and folder come after rig
  // because both read from it.
  GitSandbox sandbox;
  AppRig rig;
  std::string sid = rig.openProject();
  std::filesystem::path folder = rig.project.path();

  // A bound method that must succeed; its value.
  nlohmann::ordered_json ok(std::string_view method, json args) {
    // On failure the test is marked failed but gets an empty value, so the rest of the test still
    // runs.
    auto r = rig.call(method, std::move(args));
    EXPECT_TRUE(r) << method << ": " << (r ? "" : r.error().text());
    return r ? *r : nlohmann::ordered_json();
  }
  std::string err(std::string_view method, json args) {
    auto r = rig.call(method, std::move(args));
    EXPECT_FALSE(r) << method << " succeeded";
    return r ? "" : r.error().text();
  }
  // Subjects come newest first, one per line.
  std::string subjects() { return gitOk(folder, {"log", "--format=%s"}); }
};

TEST(Versions, SetupSaveShowRestoreThroughTheBridge) {
  VersionsRig v;
  // Before setup, git is found but there is no repository. files and versions are still arrays.
  const auto before = v.ok("Git", json::array({v.sid}));
  EXPECT_TRUE(before["installed"]);
  EXPECT_FALSE(before["repo"]);
  EXPECT_TRUE(before["files"].is_array());
  EXPECT_TRUE(before["versions"].is_array());

  writeText(v.folder / "index.html", "eins\n");
  // Setup creates the repository on "main" with one first version of the current files.
  const auto set = v.ok("GitSetup", json::array({v.sid}));
  EXPECT_TRUE(set["repo"]);
  EXPECT_EQ(set["branch"], "main");
  ASSERT_EQ(set["versions"].size(), 1u);
  EXPECT_EQ(set["versions"][0]["text"], "Erste Version");

  writeText(v.folder / "index.html", "zwei\n");
  EXPECT_EQ(v.ok("Git", json::array({v.sid}))["files"],
            nlohmann::ordered_json::parse(R"([{"path":"index.html","status":"geändert"}])"));
  const auto saved = v.ok("GitSave", json::array({v.sid, "Zweiter Stand"}));
  EXPECT_EQ(saved["versions"][0]["text"], "Zweiter Stand");
  EXPECT_TRUE(saved["files"].empty());
  // A save with no change since the last version is refused.
  EXPECT_EQ(v.err("GitSave", json::array({v.sid, "nochmal"})), "Seit der letzten Version hat sich nichts geändert.");

  // Versions are listed newest first: index 0 is "Zweiter Stand" and index 1 is the first version.
  const std::string second = saved["versions"][0]["hash"];
  const std::string first = saved["versions"][1]["hash"];
  const auto patch = v.ok("GitShow", json::array({v.sid, second}));
  // GitShow returns the patch of a version as text, here the line "eins" replaced by "zwei".
  EXPECT_NE(patch.get<std::string>().find("-eins\n+zwei"), std::string::npos) << patch;

  // Restoring brings back the first version's files and records a new version on top. History is
  // not rewound.
  const auto back = v.ok("GitRestore", json::array({v.sid, first}));
  EXPECT_EQ(readFile(v.folder / "index.html"), "eins\n");
  EXPECT_EQ(back["versions"][0]["text"], "Zurückgeholt: Erste Version");
  // After a restore a "file" event for this session is sent, with empty text.
  auto fileEvent = v.rig.shell->waitFor("file", [&](const SentEvent& e) { return e.payload["sid"] == v.sid; });
  ASSERT_TRUE(fileEvent);
  EXPECT_EQ(fileEvent->payload["text"], "");

  // The agent hears of it with its next request.
  v.rig.server.push(textReply("Gelesen."));
  ASSERT_TRUE(v.rig.call("Send", json::array({v.sid, "Weiter"})));
  v.rig.waitDone(v.sid);
  const std::string sent = v.rig.server.chatRequests().back().body;
  EXPECT_NE(sent.find("Der Nutzer hat das Projekt auf eine frühere Version zurückgeholt."), std::string::npos);
}

TEST(Versions, ChatAreaAndUnknownSessionsHaveNoVersions) {
  VersionsRig v;
  // An unknown session has no folder. A NewChat session is refused with its own message.
  EXPECT_EQ(v.err("Git", json::array({"gibt-es-nicht"})), "Erst einen Projektordner öffnen.");
  auto chat = v.rig.call("NewChat");
  ASSERT_TRUE(chat);
  EXPECT_EQ(v.err("GitSetup", json::array({(*chat)["sessionId"]})), "Versionen gibt es nur in der Schmiede.");
}

TEST(Versions, ChangingCommandsWaitForTheAgentInTheFolder) {
  VersionsRig v;
  writeText(v.folder / "a.txt", "a\n");
  v.ok("GitSetup", json::array({v.sid}));
  const std::string first = v.ok("Git", json::array({v.sid}))["versions"][0]["hash"];

  // The silent reply holds the turn at the server. waitForRequests makes sure the turn has really
  // started before the commands are tried.
  v.rig.server.push(fake::Reply::silent(20s));
  ASSERT_TRUE(v.rig.call("Send", json::array({v.sid, "Arbeite"})));
  ASSERT_TRUE(v.rig.server.waitForRequests(1, 10s));
  const std::string busy = "Die KI arbeitet gerade in diesem Ordner. Warte, bis sie fertig ist, oder stopp sie.";
  // Commands that change the folder are refused while the turn runs. Git and GitShow only read and
  // still answer.
  EXPECT_EQ(v.err("GitRestore", json::array({v.sid, first})), busy);
  EXPECT_EQ(v.err("GitSave", json::array({v.sid, "x"})), busy);
  EXPECT_EQ(v.err("GitPull", json::array({v.sid})), busy);
  EXPECT_TRUE(v.rig.call("Git", json::array({v.sid}))) << "reading is not refused";
  EXPECT_TRUE(v.rig.call("GitShow", json::array({v.sid, first})));
  // The turn is stopped and waited for, so the test does not end with a turn still running.
  v.rig.call("Stop", json::array({v.sid}));
  v.rig.waitDone(v.sid);
}

TEST(Versions, AutomaticVersionAfterEachTask) {
  VersionsRig v;
  writeText(v.folder / "a.txt", "a\n");
  v.ok("GitSetup", json::array({v.sid}));
  // Switching on stores the folder in the git preferences. Switching on again keeps one entry.
  EXPECT_TRUE(v.ok("GitAuto", json::array({v.sid, true}))["auto"]);
  EXPECT_EQ(loadGitPrefs().autoFolders, std::vector<std::string>{v.folder.string()});
  v.ok("GitAuto", json::array({v.sid, true}));
  EXPECT_EQ(loadGitPrefs().autoFolders.size(), 1u) << "switching on twice keeps one entry";

  // A task that writes a file: saved with the task's first line.
  v.rig.server.push(callsReply({{"write_file", R"({"path":"b.txt","content":"b"})"}}));
  v.rig.server.push(textReply("Fertig."));
  // Every permission request is answered "ja", so write_file goes through.
  v.rig.shell->onEvent = [&](const SentEvent& e) {
    if (e.name == "perm") v.rig.app->Answer(e.payload["id"], "ja", "");
  };
  // The subject takes the message's first line with its leading spaces removed, giving "KI: Leg b
  // an".
  ASSERT_TRUE(v.rig.call("Send", json::array({v.sid, "  Leg b an\nund noch mehr Text"})));
  v.rig.waitDone(v.sid);
  EXPECT_EQ(v.subjects(), "KI: Leg b an\nErste Version\n");
  const auto events = v.rig.shell->events();
  // Both indexes start past the end, and the last match of each wins. A missing notice stays at
  // events.size() and fails the check below.
  size_t notice = events.size();
  size_t done = events.size();
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].name == "notice" && events[i].payload["text"] == "Als Version gespeichert.") notice = i;
    if (events[i].name == "done") done = i;
  }
  EXPECT_LT(notice, done) << "the notice comes before the end of the turn";

  // Nothing changed: no version, no notice.
  v.rig.server.push(textReply("Nichts zu tun."));
  ASSERT_TRUE(v.rig.call("Send", json::array({v.sid, "Schau nur"})));
  v.rig.waitDone(v.sid, 2);
  EXPECT_EQ(v.subjects(), "KI: Leg b an\nErste Version\n");
  // The turn that changed nothing added no version and sent no second notice.
  EXPECT_EQ(v.rig.shell->named("notice").size(), 1u);

  // A failed turn still saves what it left behind.
  writeText(v.folder / "c.txt", "c\n");
  // The turn fails with a 400, yet c.txt, written beforehand, is still saved. The 100-character
  // message is cut to 70 characters plus "…".
  v.rig.server.push(fake::Reply::status(400, R"({"error":{"message":"kaputt"}})"));
  ASSERT_TRUE(v.rig.call("Send", json::array({v.sid, std::string(100, 'x')})));
  const auto failed = v.rig.waitDone(v.sid, 3);
  EXPECT_NE(failed["error"], "");
  EXPECT_EQ(v.subjects(), "KI: " + std::string(70, 'x') + "…\nKI: Leg b an\nErste Version\n");

  // A save that fails is reported.
  writeText(v.folder / "d.txt", "d\n");
  // The leftover index.lock makes git refuse the save, and the failure comes as a notice. The lock
  // is removed afterwards so later git calls work.
  writeText(v.folder / ".git" / "index.lock", "");
  v.rig.server.push(textReply("Gut."));
  ASSERT_TRUE(v.rig.call("Send", json::array({v.sid, "noch was"})));
  v.rig.waitDone(v.sid, 4);
  EXPECT_EQ(v.rig.shell->named("notice").back().payload["text"],
            "Die Version wurde nicht gespeichert: Ein anderes Git-Programm arbeitet gerade in diesem Ordner. Versuch "
            "es gleich noch einmal.");
  std::filesystem::remove(v.folder / ".git" / "index.lock");

  // Switching off removes the folder from the preferences again.
  EXPECT_FALSE(v.ok("GitAuto", json::array({v.sid, false}))["auto"]);
  EXPECT_TRUE(loadGitPrefs().autoFolders.empty());
}

TEST(Versions, AFolderNameThatIsNoUtf8GivesAnErrorNotACrash) {
  // Linux allows any bytes in a name; the stored preferences are JSON text.
  GitSandbox sandbox;
  AppRig rig;
  // A name ending in byte 0xff is not valid UTF-8, so it cannot be stored in the JSON preferences.
  // GitAuto fails with the bridge's internal-error text instead of crashing.
  const std::filesystem::path odd = rig.project / "alt\xff";
  std::filesystem::create_directories(odd);
  // PickFolder takes this choice from the recording shell and opens the odd folder as a session.
  rig.shell->folderChoice = odd.string();
  auto picked = rig.call("PickFolder");
  ASSERT_TRUE(picked) << picked.error().text();
  const std::string sid = (*picked)["sessionId"];
  auto on = rig.call("GitAuto", json::array({sid, true}));
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error().text(), "Aufruf GitAuto ist an einem internen Fehler gescheitert.");
  // The backend goes on answering.
  EXPECT_TRUE(rig.call("Git", json::array({sid})));
}

TEST(Versions, StoppedTaskIsSavedToo) {
  VersionsRig v;
  writeText(v.folder / "a.txt", "a\n");
  v.ok("GitSetup", json::array({v.sid}));
  v.ok("GitAuto", json::array({v.sid, true}));
  // a.txt is changed before the turn, so a stopped turn still has something to save.
  writeText(v.folder / "a.txt", "während der Arbeit\n");
  v.rig.server.push(fake::Reply::silent(20s));
  ASSERT_TRUE(v.rig.call("Send", json::array({v.sid, "Lange Arbeit"})));
  ASSERT_TRUE(v.rig.server.waitForRequests(1, 10s));
  v.rig.call("Stop", json::array({v.sid}));
  EXPECT_TRUE(v.rig.waitDone(v.sid)["canceled"]);
  // The stopped turn is saved under its own message like a finished one.
  EXPECT_EQ(v.subjects(), "KI: Lange Arbeit\nErste Version\n");
}

TEST(Versions, TooGeneralFolderIsRefused) {
  GitSandbox sandbox;
  AppRig rig;
  // HOME points at the project folder, so the project is the home folder itself. Git reports it as
  // blocked, setup is refused, and no .git is created.
  ScopedEnv home{"HOME", rig.project.path().c_str()};
  const std::string sid = rig.openProject();
  auto info = rig.call("Git", json::array({sid}));
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["blocked"], "Dieser Ordner ist zu allgemein. Leg für dein Projekt einen eigenen Ordner an.");
  auto setup = rig.call("GitSetup", json::array({sid}));
  ASSERT_FALSE(setup);
  EXPECT_EQ(setup.error().text(), "Dieser Ordner ist zu allgemein. Leg für dein Projekt einen eigenen Ordner an.");
  EXPECT_FALSE(std::filesystem::exists(rig.project / ".git"));
}

TEST(Versions, GitMissingFromThePath) {
  VersionsRig v;
  {
    // PATH points nowhere only inside this block. The scope restores it before the test ends.
    ScopedEnv path{"PATH", "/nirgends"};
    const auto info = v.ok("Git", json::array({v.sid}));
    EXPECT_FALSE(info["installed"]);
    EXPECT_EQ(v.err("GitSetup", json::array({v.sid})), "Git ist auf diesem PC nicht installiert");
  }
}

// A version far larger than what is shown: its beginning comes, and git is
// not read to its end first.
TEST(Versions, ALargeVersionShowsItsBeginning) {
  VersionsRig v;
  writeText(v.folder / "a.txt", "a\n");
  v.ok("GitSetup", json::array({v.sid}));
  std::string big;
  // Each line is 68 'x', a two-byte "ä" and a newline: 71 bytes, about 71 MB for a million lines.
  // The memory is reserved up front and freed once written.
  const std::string line = std::string(68, 'x') + "ä\n";
  big.reserve(line.size() * 1000000);
  for (int i = 0; i < 1000000; ++i) big += line;
  writeText(v.folder / "gross.txt", big);
  big.clear();
  const std::string hash = v.ok("GitSave", json::array({v.sid, "groß"}))["versions"][0]["hash"];

  const std::string patch = v.ok("GitShow", json::array({v.sid, hash}));
  EXPECT_TRUE(patch.starts_with("diff --git a/gross.txt b/gross.txt\n")) << patch.substr(0, 200);
  EXPECT_TRUE(patch.ends_with("\n… (gekürzt)"));
  // The patch is cut to at most 200000 bytes plus the marker. Staying above 199990 shows the cut
  // falls close to the limit, stepping back only far enough not to split an "ä".
  EXPECT_LE(patch.size(), 200000 + std::string_view("\n… (gekürzt)").size());
  EXPECT_GT(patch.size(), 199990u);
  EXPECT_TRUE(isValidUtf8(patch)) << "the cut keeps whole characters";
}

// While versions work changes the folder no task starts there, and the
// other way round; a chat and other folders go on.
TEST(Versions, ATaskWaitsForVersionsWorkInItsFolder) {
  VersionsRig v;
  writeText(v.folder / "a.txt", "a\n");
  v.ok("GitSetup", json::array({v.sid}));
  // The user's own hook holds the save until the test lets it go.
  writeProgram(v.folder / ".git" / "hooks" / "pre-commit",
               "#!/bin/sh\ntouch .git/haengt\nwhile [ ! -e .git/weiter ]; do sleep 0.02; done\n");
  // Changing a.txt gives the save something to commit, so git reaches the pre-commit hook.
  writeText(v.folder / "a.txt", "b\n");
  v.rig.shell->yesAnswer = true;  // the user lets the project's hook run
  // GitSave blocks until the hook ends, so it runs on another thread while the test goes on.
  auto saving = std::async(std::launch::async, [&] { return v.rig.call("GitSave", json::array({v.sid, "mit Haken"})); });
  const auto until = std::chrono::steady_clock::now() + 20s;
  // The hook's file "haengt" shows the save is underway. The wait gives up after 20 seconds.
  while (!std::filesystem::exists(v.folder / ".git" / "haengt") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(std::filesystem::exists(v.folder / ".git" / "haengt")) << "the hook never ran";

  const std::string busy = "Gerade wird eine Version gespeichert, zurückgeholt oder heruntergeladen. Warte einen Moment.";
  // A task in the same folder is refused, even from a second session of that folder. A chat has no
  // folder and goes on.
  EXPECT_EQ(v.err("Send", json::array({v.sid, "Ändere a.txt"})), busy);
  auto again = v.rig.call("PickFolder");  // a second session of the same folder
  ASSERT_TRUE(again);
  EXPECT_EQ(v.err("Send", json::array({(*again)["sessionId"], "Ändere a.txt"})), busy);
  auto chat = v.rig.call("NewChat");
  ASSERT_TRUE(chat);
  v.rig.server.push(textReply("Hallo."));
  EXPECT_TRUE(v.rig.call("Send", json::array({(*chat)["sessionId"], "Hallo"}))) << "a chat has no folder";
  v.rig.waitDone((*chat)["sessionId"]);

  // Creating "weiter" ends the hook's loop. The save then gets up to 60 seconds to finish.
  writeText(v.folder / ".git" / "weiter", "");
  ASSERT_EQ(saving.wait_for(60s), std::future_status::ready);
  auto saved = saving.get();
  ASSERT_TRUE(saved) << saved.error().text();
  v.rig.server.push(textReply("Erledigt."));
  EXPECT_TRUE(v.rig.call("Send", json::array({v.sid, "Jetzt"}))) << "free again once the save is done";
  v.rig.waitDone(v.sid);
}

// What a crashed write left in the project goes when the program starts or
// the folder is opened, never into a version; a file that only looks like one
// of ours stays and is the user's.
TEST(Versions, CrashLeftoversNeverBecomeAVersion) {
  VersionsRig v;
  writeText(v.folder / "a.txt", "a\n");
  v.ok("GitSetup", json::array({v.sid}));
  v.ok("GitAuto", json::array({v.sid, true}));

  // A file named like a crash leftover but written by the test. It is backdated by 600 seconds, so
  // even an old look-alike must stay.
  const std::string foreign = ".b.txt.varnix-0123456789ab";
  writeText(v.folder / foreign, "gehört nicht uns\n");
  const struct timespec old[2] = {{std::time(nullptr) - 600, 0}, {std::time(nullptr) - 600, 0}};
  ::utimensat(AT_FDCWD, (v.folder / foreign).c_str(), old, 0);
  // leaveCrashedWrite returns the leftover's name relative to the folder. An empty name would mean
  // nothing was left.
  const std::string atStart = leaveCrashedWrite(v.folder, ".", "a.txt", "halb");
  ASSERT_FALSE(atStart.empty());

  {
    // A second run of the program starts.
    auto next = NewApp();
    // A second app's startup stands for a new run of the program. It clears the leftover and is
    // shut down at the end of the block.
    next->startup(std::make_shared<RecordingShell>());
    EXPECT_FALSE(std::filesystem::exists(v.folder / atStart)) << "cleared when the program starts";
    EXPECT_TRUE(std::filesystem::exists(v.folder / foreign)) << "not ours: it has no note";
    next->shutdown();
  }

  const std::string atOpen = leaveCrashedWrite(v.folder, ".", "a.txt", "halb");
  ASSERT_FALSE(atOpen.empty());
  // Opening the folder again clears a leftover made after the program started.
  auto reopened = v.rig.call("OpenProject", json::array({v.folder.string(), true}));
  ASSERT_TRUE(reopened) << reopened.error().text();
  const std::string sid = (*reopened)["sessionId"];
  EXPECT_FALSE(std::filesystem::exists(v.folder / atOpen)) << "cleared when the folder is opened";

  // A leftover that no cleaning reached yet: git as varnix runs it never sees it.
  const std::string lingering = leaveCrashedWrite(v.folder, ".", "c.txt", "halb");
  ASSERT_FALSE(lingering.empty());
  // A leftover that was not cleaned does not show in the version's file list.
  EXPECT_TRUE(v.ok("Git", json::array({sid}))["files"].empty());
  v.rig.server.push(callsReply({{"write_file", R"({"path":"b.txt","content":"b"})"}}));
  v.rig.server.push(textReply("Fertig."));
  v.rig.shell->onEvent = [&](const SentEvent& e) {
    if (e.name == "perm") v.rig.app->Answer(e.payload["id"], "ja", "");
  };
  ASSERT_TRUE(v.rig.call("Send", json::array({sid, "Leg b an"})));
  v.rig.waitDone(sid);
  EXPECT_EQ(v.subjects(), "KI: Leg b an\nErste Version\n");
  // Only the tracked files are committed. Neither the leftover nor the look-alike is in the
  // version, and the look-alike stays on disk unchanged.
  EXPECT_EQ(gitOk(v.folder, {"ls-files"}), ".gitignore\na.txt\nb.txt\n");
  EXPECT_EQ(readFile(v.folder / foreign), "gehört nicht uns\n");
}

}  // namespace
}  // namespace varnix::testing
