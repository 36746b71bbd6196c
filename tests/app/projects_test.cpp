// The projects of the coding area through the bridge: listing, opening,
// names, pins, the archive, the file manager and new projects.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/agent_rig.h"
#include "base/english.h"
#include "app_rig.h"
#include "base/atomic_write.h"
#include "store/projects.h"
#include "store/session.h"

namespace varnix::testing {
namespace {

namespace fs = std::filesystem;

// This sets the fake shell's folder choice and then lets PickFolder open a session there. It
// returns an empty id on failure, after recording the failure through EXPECT.
std::string sessionIn(AppRig& rig, const fs::path& folder) {
  rig.shell->folderChoice = folder.string();
  auto reply = rig.call("PickFolder");
  EXPECT_TRUE(reply) << (reply ? "" : reply.error().text());
  return reply ? (*reply)["sessionId"].get<std::string>() : "";
}

// A session of the folder stored with some history, as a listing finds it.
std::string storedSession(AppRig& rig, const fs::path& folder) {
  const std::string sid = sessionIn(rig, folder);
  // The canned reply must be queued before Send, or the fake model server has nothing to answer
  // with.
  rig.server.push(textReply("Ok."));
  EXPECT_TRUE(rig.call("Send", json::array({sid, "Hallo"})));
  // waitDone makes the turn finish before the id is returned, so the session is stored when a
  // listing reads it.
  rig.waitDone(sid);
  return sid;
}

// This returns a null JSON value when the folder is not listed. Any field checks on that value
// then fail.
json projectOf(const json& list, const fs::path& folder) {
  for (const auto& p : list) {
    if (p["folder"] == folder.string()) return p;
  }
  return json();
}

// This gives only the permission bits, such as 0755. If stat fails, the zero-initialised struct
// gives 0.
int mode(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// This is a complete creation request with no readme and no parts. Tests override single fields on
// top of it.
json newProject(const std::string& name, const fs::path& parent) {
  return {{"name", name}, {"parent", parent.string()}, {"kind", "Spiel"}, {"about", "Ein kleines Spiel."},
          {"tech", ""},   {"parts", json::array()},   {"readme", false},   {"mode", "auto"}};
}

// The registry holds a missing folder (created at 5) and a git folder named "Anderes" (created at
// 10). The rig's project has two stored sessions but no registry entry. The list must merge all
// three. They are ordered by update time, and pinned entries move ahead of the rest.
TEST(AppProjects, TheListJoinsTheRegistryWithTheSessions) {
  AppRig rig;
  TempDir other;
  fs::create_directory(other.path() / ".git");
  const fs::path gone = other.path() / "weg";
  // changeProject creates an entry even for a folder that does not exist. The listing then shows
  // it as missing.
  ASSERT_TRUE(changeProject(gone.string(), [](projectEntry& e) { e.Created = 5; }));
  ASSERT_TRUE(changeProject(other.path().string(), [](projectEntry& e) {
    e.Name = "Anderes";
    e.Created = 10;
  }));
  storedSession(rig, rig.project.path());
  storedSession(rig, rig.project.path());

  auto list = rig.call("Projects");
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 3u);
  const json mine = projectOf(*list, rig.project.path());
  // A folder with sessions but no registry entry is listed under its directory name.
  EXPECT_EQ(mine["name"], rig.project.path().filename().string()) << "listed without an entry";
  EXPECT_EQ(mine["sessions"], 2);
  EXPECT_EQ(mine["pinned"], false);
  EXPECT_EQ(mine["missing"], false);
  EXPECT_EQ(mine["git"], false);
  // The sessions were written just now, so their update time exceeds the entry's Created value of
  // 10.
  EXPECT_GT(mine["updated"].get<int64_t>(), 10);
  EXPECT_EQ((*list)[0]["folder"], rig.project.path().string()) << "newest first";
  EXPECT_EQ((*list)[1]["name"], "Anderes");
  EXPECT_EQ((*list)[1]["git"], true);
  EXPECT_EQ((*list)[1]["sessions"], 0);
  EXPECT_EQ((*list)[1]["updated"], 10);
  EXPECT_EQ((*list)[2]["missing"], true);
  EXPECT_EQ((*list)[2]["name"], "weg");

  // Pinning puts even a missing folder at the top, ahead of the newest project.
  ASSERT_TRUE(rig.call("PinProject", json::array({gone.string(), true})));
  list = rig.call("Projects");
  EXPECT_EQ((*list)[0]["folder"], gone.string()) << "pinned first";
  EXPECT_EQ((*list)[0]["pinned"], true);
}

// The queued write_file call needs permission, so the turn stops and waits for it. The project
// then counts as both busy and waiting.
TEST(AppProjects, ABusyOrWaitingSessionMarksItsProject) {
  AppRig rig;
  rig.server.push(callsReply({{"write_file", R"({"path":"a.txt","content":"1"})"}}));
  const std::string sid = rig.openProject();
  ASSERT_TRUE(rig.call("Send", json::array({sid, "los"})));
  ASSERT_TRUE(rig.shell->waitFor("perm"));
  const json mine = projectOf(*rig.call("Projects"), rig.project.path());
  EXPECT_EQ(mine["busy"], true);
  EXPECT_EQ(mine["waiting"], true);

  auto archived = rig.call("ArchiveProject", json::array({rig.project.path().string(), true}));
  // Archiving is refused while a turn runs. It works once Stop has ended the turn.
  ASSERT_FALSE(archived);
  EXPECT_EQ(archived.error().text(), kBusyText);
  rig.app->Stop(sid);
  rig.waitDone(sid);
  EXPECT_TRUE(rig.call("ArchiveProject", json::array({rig.project.path().string(), true})));
}

TEST(AppProjects, RenamingPinningAndTheArchive) {
  AppRig rig;
  const std::string folder = rig.project.path().string();
  const std::string sid = storedSession(rig, rig.project.path());

  // Leading spaces are trimmed and everything from the newline on is dropped, which leaves "Mein
  // Projekt". The new name shows up in the state and in the session list.
  ASSERT_TRUE(rig.call("RenameProject", json::array({folder, "  Mein Projekt\nzweite Zeile"})));
  EXPECT_EQ((*rig.call("GetState"))["project"], "Mein Projekt");
  auto sessions = rig.call("ListSessions", json::array({""}));
  EXPECT_EQ((*sessions)[0]["project"], "Mein Projekt");
  ASSERT_TRUE(rig.call("RenameProject", json::array({folder, rig.project.path().filename().string()})));
  // Renaming back to the directory name stores an empty name instead of the folder name.
  EXPECT_EQ(loadProjects()[0].Name, "") << "the folder's own name is not stored";
  auto empty = rig.call("RenameProject", json::array({folder, "  "}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "Der Name darf nicht leer sein.");
  // A relative path never names a registered project, so it gets the "does not exist" error.
  auto relative = rig.call("PinProject", json::array({"irgendwo", true}));
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().text(), "Dieses Projekt gibt es nicht.");

  ASSERT_TRUE(rig.call("PinProject", json::array({folder, true})));
  ASSERT_TRUE(rig.call("ArchiveProject", json::array({folder, true})));
  // After archiving, the entry is archived and no longer pinned.
  EXPECT_EQ(loadProjects()[0], (projectEntry{folder, "", false, true, 0})) << "archiving unpins";
  sessions = rig.call("ListSessions", json::array({""}));
  EXPECT_EQ((*sessions)[0]["archived"], true);
  EXPECT_EQ((*sessions)[0]["pinned"], false);

  // Opening a session of the folder brings it back, also when it is live already.
  ASSERT_TRUE(rig.call("OpenSession", json::array({sid})));
  EXPECT_FALSE(loadProjects()[0].Archived);
  ASSERT_TRUE(rig.call("ArchiveProject", json::array({folder, true})));
  ASSERT_TRUE(rig.call("ArchiveProject", json::array({folder, false})));
  // Un-archiving clears the flag only. The pin that archiving removed stays removed.
  EXPECT_EQ(loadProjects()[0], (projectEntry{folder, "", false, false, 0})) << "un-archiving does not pin again";
}

TEST(AppProjects, OpeningTakesTheNewestSessionOrANewOne) {
  AppRig rig;
  const std::string first = storedSession(rig, rig.project.path());
  const std::string second = storedSession(rig, rig.project.path());
  rig.call("Home");
  // The trailing slash is normalised away. Passing false reuses the newest session, which is the
  // second one stored.
  auto opened = rig.call("OpenProject", json::array({rig.project.path().string() + "/", false}));
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["sessionId"], second);
  // Passing true always starts a new session, and the folder comes back without a trailing slash.
  auto fresh = rig.call("OpenProject", json::array({rig.project.path().string(), true}));
  ASSERT_TRUE(fresh);
  EXPECT_NE((*fresh)["sessionId"], first);
  EXPECT_NE((*fresh)["sessionId"], second);
  EXPECT_EQ((*fresh)["folder"], rig.project.path().string());
  // Relative paths are refused before any lookup.
  auto none = rig.call("OpenProject", json::array({"kein/pfad", false}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "Dieses Projekt gibt es nicht.");
}

TEST(AppProjects, CreatingAProject) {
  AppRig rig;
  TempDir parent;
  // The parent and its subfolder "neu" do not exist yet. Both are created, with mode 0755.
  json request = newProject("  Mein: Spiel ", parent.path() / "neu" / "tief");
  request["readme"] = true;
  request["parts"] = json::array({"Punkte", "Level"});
  auto made = rig.call("CreateProject", json::array({request}));
  ASSERT_TRUE(made) << made.error().text();
  // The title is trimmed to "Mein: Spiel". In the folder name, the colon is replaced by a dash,
  // which gives "Mein- Spiel".
  const fs::path folder = parent.path() / "neu" / "tief" / "Mein- Spiel";
  EXPECT_EQ((*made)["folder"], folder.string());
  EXPECT_EQ((*made)["project"], "Mein: Spiel");
  EXPECT_EQ((*made)["mode"], "auto");
  // VARNIX.md holds the title, the kind, the description and, because parts were given, a bullet
  // list of them, followed by a fixed closing line.
  EXPECT_EQ(readFile(folder / "VARNIX.md"),
            "# Mein: Spiel\n\nArt: Spiel\n\nWorum es geht: Ein kleines Spiel.\n\n## Das soll drin sein\n\n- Punkte\n"
            "- Level\n\nDiese Datei liest die KI bei jedem Auftrag. Ändere sie, wenn sich am Projekt etwas ändert.\n");
  // README.md is written only because readme was set to true.
  EXPECT_EQ(readFile(folder / "README.md"), "# Mein: Spiel\n\nEin kleines Spiel.\n");
  EXPECT_EQ(mode(folder), 0755);
  EXPECT_EQ(mode(parent.path() / "neu"), 0755);
  EXPECT_EQ(mode(folder / "VARNIX.md"), 0644);
  const auto entries = loadProjects();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name, "Mein: Spiel");
  // Unlike in the rename test, the stored title here differs from the folder name. So the name is
  // kept, and a creation time is set.
  EXPECT_GT(entries[0].Created, 1700000000000);

  // The start of the next one lies beside it.
  auto start = rig.call("ProjectStart");
  ASSERT_TRUE(start);
  EXPECT_EQ((*start)["parent"], (parent.path() / "neu" / "tief").string());
  EXPECT_EQ((*start)["mode"], "fragen");
}

TEST(AppProjects, CreatingInEnglishWithoutReadmeAndWithTheDefaultMode) {
  // With English configured, the generated headings are in English. The user's kind and
  // description stay verbatim.
  AppRig rig([](Config& cfg) {
    cfg.Lang = "en";
    cfg.Mode = "plan";
  });
  TempDir parent;
  json request = newProject("Game", parent.path());
  // An unknown mode falls back to the configured mode, "plan".
  request["mode"] = "unbekannt";
  auto made = rig.call("CreateProject", json::array({request}));
  // The global language is reset before any ASSERT can return early, so later tests do not run in
  // English.
  setEnglish(false);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ((*made)["mode"], "plan");
  EXPECT_EQ(readFile(parent.path() / "Game" / "VARNIX.md"),
            "# Game\n\nType: Spiel\n\nWhat it is about: Ein kleines Spiel.\n\nThe AI reads this file for every task. "
            "Change it when the project changes.\n");
  EXPECT_FALSE(fs::exists(parent.path() / "Game" / "README.md"));
  // The title "Game" equals the folder name, so no name is stored.
  EXPECT_EQ(loadProjects()[0].Name, "") << "the title equals the folder name";
}

TEST(AppProjects, CreateRefusals) {
  AppRig rig;
  TempDir parent;
  fs::create_directory(parent.path() / "voll");
  std::ofstream(parent.path() / "voll" / "datei.txt") << "x";
  std::ofstream(parent.path() / "eine Datei") << "x";
  fs::create_directory(parent.path() / "leer");
  fs::create_directory(parent.path() / "gesperrt");
  // Without write permission in this parent, creating a folder inside it fails. Root bypasses
  // permission checks, which is why the expected error depends on geteuid.
  fs::permissions(parent.path() / "gesperrt", fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    std::string name;
    std::string parent;
    std::string error;  // empty: created
  };
  // This shared tail of the "already exists" message follows the opening quote and the name.
  const std::string there = "“ gibt es dort schon. Nimm einen anderen Namen oder öffne den Ordner mit „Ordner öffnen“.";
  // A name made only of spaces and forbidden characters counts as empty. An empty or relative
  // parent is refused. An existing non-empty folder or a file at the target is refused. An
  // existing empty folder is used as the project folder.
  const Case cases[] = {
      {"", parent.path().string(), "Gib dem Projekt einen Namen."},
      {" ?*: ", parent.path().string(), "Gib dem Projekt einen Namen."},
      {"Neu", "", "Wähl einen Ordner, in dem das Projekt liegen soll."},
      {"Neu", "relativ/ordner", "Wähl einen Ordner, in dem das Projekt liegen soll."},
      {"voll", parent.path().string(), "„voll" + there},
      {"eine Datei", parent.path().string(), "„eine Datei" + there},
      {"leer", parent.path().string(), ""},
      {"Neu", (parent.path() / "gesperrt").string(),
       ::geteuid() == 0 ? "" : "Der Ordner lässt sich hier nicht anlegen: Zugriff verweigert"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in " + c.parent);
    // CreateProject is called directly with only Name and Parent set, so no other request field is
    // needed.
    auto made = rig.app->CreateProject([&] {
      NewProject p;
      p.Name = c.name;
      p.Parent = c.parent;
      return p;
    }());
    if (c.error.empty()) {
      EXPECT_FALSE(made.error) << made.error->text();
      EXPECT_TRUE(fs::exists(fs::path(c.parent) / c.name / "VARNIX.md"));
    } else {
      ASSERT_TRUE(made.error);
      EXPECT_EQ(made.error->text(), c.error);
      // A refusal returns an empty state along with the error.
      EXPECT_EQ(made.state.SessionID, "") << "the snapshot is empty";
    }
  }
  // The refused "voll" case left the existing file untouched.
  EXPECT_EQ(readFile(parent.path() / "voll" / "datei.txt"), "x");
  // Only "leer" is registered, plus the project in "gesperrt" when the test runs as root.
  EXPECT_EQ(loadProjects().size(), ::geteuid() == 0 ? 2u : 1u) << "only created projects are registered";
}

TEST(AppProjects, ADamagedRegistryLosesNothing) {
  AppRig rig;
  storedSession(rig, rig.project.path());
  // The registry file is cut off mid-object, so it cannot be parsed.
  const std::string broken = "[{\"folder\": \"/p/alt\", \"name\": \"Alt\"";
  ASSERT_TRUE(writeAtomic(projectsPath(), broken));
  auto list = rig.call("Projects");
  ASSERT_TRUE(list);
  // The unparseable entry for /p/alt is gone, but the folder with sessions still comes from the
  // session store.
  ASSERT_EQ(list->size(), 1u) << "the folders with sessions stay listed";
  EXPECT_EQ((*list)[0]["folder"], rig.project.path().string());
  ASSERT_TRUE(rig.call("PinProject", json::array({rig.project.path().string(), true})));
  // By the time the pin is written, the broken content is kept beside the registry under
  // ".kaputt". The new registry holds the pin.
  EXPECT_EQ(readFile(projectsPath().string() + ".kaputt"), broken);
  EXPECT_TRUE(loadProjects()[0].Pinned);
}

TEST(AppProjects, DefaultsTheFileManagerAndTheParentDialog) {
  TempDir home;
  // HOME points at an empty temp folder, so the suggested parent is its "Projekte" subfolder.
  ScopedEnv homeEnv("HOME", home.path().c_str());
  AppRig rig;
  auto start = rig.call("ProjectStart");
  ASSERT_TRUE(start);
  EXPECT_EQ((*start)["parent"], (home.path() / "Projekte").string());
  EXPECT_EQ((*start)["login"], "");

  rig.shell->folderChoice = "/gewaehlt";
  // The dialog result is whatever the fake shell returns. The recorded call shows the title the
  // dialog was given.
  auto picked = rig.call("PickParent", json::array({rig.project.path().string()}));
  ASSERT_TRUE(picked);
  EXPECT_EQ(*picked, "/gewaehlt");
  EXPECT_EQ(rig.shell->calls().back(), "folderDialog:Wo soll das Projekt liegen?");

  // The file manager is whatever the desktop's opener starts.
  TempDir bin;
  const fs::path opener = bin.path() / "xdg-open";
  const fs::path seen = bin.path() / "geoeffnet";
  // This fake opener writes its first argument, with no newline, into the file named by `seen`.
  // The test then knows exactly which path it was started with.
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << seen.string() << "'\n";
  fs::permissions(opener, fs::perms::owner_all);
  // The fake opener's folder goes first on PATH, so it is found ahead of any installed one.
  ScopedEnv path("PATH", (bin.path().string() + ":/usr/bin:/bin").c_str());
  // A trailing "/." is normalised, and the opener receives the plain folder path.
  ASSERT_TRUE(rig.call("ShowFolder", json::array({rig.project.path().string() + "/."})));
  // The opener runs in the background. This polls for up to 200 × 20 ms, about four seconds, until
  // its output file appears.
  for (int i = 0; i < 200 && !fs::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(readFile(seen), rig.project.path().string());
  // A relative path and a missing folder are both refused, and the error repeats the path as
  // given.
  for (const std::string& bad : {std::string("relativ"), (rig.project.path() / "fehlt").string()}) {
    auto shown = rig.call("ShowFolder", json::array({bad}));
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().text(), "Ordner nicht gefunden: " + bad);
  }
}

}  // namespace
}  // namespace varnix::testing
