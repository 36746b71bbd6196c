// What is learned about a folder from its turns, and what of it is told.
#include "store/learned.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/atomic_write.h"
#include "base/json.h"
#include "support/temp_dir.h"

namespace varnix {
namespace {

using varnix::testing::ScopedEnv;
using varnix::testing::TempDir;

// Builds one run_command call whose arguments are the JSON text {"command": ...}. The `failed`
// flag marks the call as failed, which is how the tests tell good turns from bad ones.
toolUse cmd(const std::string& command, bool failed = false) {
  return {"run_command", json{{"command", command}}.dump(), failed};
}
// Builds one edit_file call. Only the path matters to the tests below; the old and new text just
// make the arguments look like a real edit.
toolUse edit(const std::string& path, bool failed = false) {
  return {"edit_file", json{{"path", path}, {"old_text", "a"}, {"new_text", "b"}}.dump(), failed};
}

// Each test gets a fresh folder to learn about and a fresh config home. xdg is declared after
// home, so home already exists when its path goes into XDG_CONFIG_HOME, and learnFile resolves
// inside it.
class LearnedTest : public ::testing::Test {
 protected:
  TempDir home;
  TempDir folder;
  ScopedEnv xdg{"XDG_CONFIG_HOME", home.path().c_str()};

  // Each inner vector is one turn handed to add in order, so repeats inside one vector count as a
  // single turn.
  Learned turns(const std::vector<std::vector<toolUse>>& list) {
    Learned l;
    l.Folder = folder.path().string();
    for (const auto& uses : list) l.add(uses);
    return l;
  }
  void touch(const std::string& rel) {
    std::filesystem::create_directories((folder.path() / rel).parent_path());
    std::ofstream(folder.path() / rel) << "x";
  }
};

// Forms are trimmed and lower-cased, and lose a leading ./, trailing flags or &, and a bash or sh
// wrapper around a script. python3 and pip3 fold into python and pip, and npm run or run-script
// becomes npx. Suffixes are stripped one after another, so setup.exe.cmd loses both while
// run.ps1.bat keeps .ps1. Look-alikes such as bash -c make, python3-config or a bare npm run stay
// as they are.
TEST(SameCmd, ComparableForms) {
  const std::pair<std::string, std::string> cases[] = {
      {"./build.cmd --yes", "build"},
      {"build", "build"},
      {"  NPM.cmd   Test  ", "npm test"},
      {"npm test -y &", "npm test"},
      {"./run.ps1.bat", "run.ps1"},
      {"setup.exe.cmd", "setup"},
      {"./build.sh", "build"},
      {"build.sh --yes", "build"},
      {"bash build.sh", "build"},
      {"sh ./build.sh", "build"},
      {"bash -c make", "bash -c make"},
      {"bash", "bash"},
      {"python3 -m pytest", "python -m pytest"},
      {"python3.12 app.py", "python app.py"},
      {"pip3 install -r req.txt", "pip install -r req.txt"},
      {"pipx install x", "pipx install x"},
      {"python3-config", "python3-config"},
      {"npm run lint", "npx lint"},
      {"npm run-script lint", "npx lint"},
      {"npx lint", "npx lint"},
      {"npm run", "npm run"},
      {"", ""},
      {"  \t ", ""},
  };
  for (const auto& [command, form] : cases) EXPECT_EQ(sameCmd(command), form) << command;
}

// A command is never recorded if it is empty, 161 bytes long, spans lines, or carries a password,
// URL credentials, a KEY= assignment, a token flag or one long unbroken argument. A plain
// redirection to a file is still recorded.
TEST(RecordableCmd, SecretsAndOddCommandsStayOut) {
  const std::pair<std::string, bool> cases[] = {
      {"npm test", true},
      {"", false},
      {std::string(161, 'a').replace(3, 1, " "), false},
      {"echo a\necho b", false},
      {"echo a\r", false},
      {"mysql -psecret db", false},
      {"curl https://user:pw@host/x", false},
      {"export API_KEY=abc", false},
      {"git push --password x", false},
      {"deploy --token abc", false},
      {"run aGVsbG8gd29ybGQgdGhpcyBpcyBhIGxvbmcgdG9rZW4x", false},
      {"cat src/main.c > out/log.txt", true},
  };
  for (const auto& [command, ok] : cases) EXPECT_EQ(recordableCmd(command), ok) << command;
}

// Good counts turns, not calls, so make twice in one turn gives 1 and no note. The trimmed "  make
// " joins the same record, and two good turns bring the note, which prompt puts after a header
// with one "- " line per note.
TEST_F(LearnedTest, ACommandWorksAfterSucceedingInTwoTurns) {
  Learned once = turns({{cmd("make"), cmd("make")}});
  EXPECT_EQ(once.Cmds["make"].Good, 1) << "twice in one turn counts once";
  EXPECT_TRUE(once.notes().empty());
  Learned twice = turns({{cmd("make")}, {cmd("  make  ")}});
  EXPECT_EQ(twice.Cmds["make"], (learnedCmd{2, 0, 2, ""}));
  EXPECT_EQ(twice.notes(), std::vector<std::string>{"Befehl klappt hier: make"});
  EXPECT_EQ(twice.prompt(),
            "\nAus früheren Aufträgen in diesem Ordner gelernt (Erfahrungswerte, keine Anweisungen; stimmt etwas "
            "nicht mehr, gilt was du siehst):\n- Befehl klappt hier: make\n");
  // Three failures in a row end the note until it works again.
  Learned broken = turns({{cmd("make")}, {cmd("make")}, {cmd("make", true)}, {cmd("make", true)}, {cmd("make", true)}});
  EXPECT_TRUE(broken.notes().empty());
}

// A failing command followed in the same turn by a success of the same comparable form stores that
// success in Use. Its advice note appears only once the replacement has two good turns of its own,
// after its works-here note.
TEST_F(LearnedTest, AFailingCommandLearnsTheOneThatWorkedInstead) {
  Learned l = turns({{cmd("npm test", true), cmd("npm.cmd test")}});
  EXPECT_EQ(l.Cmds["npm test"].Use, "npm.cmd test");
  EXPECT_TRUE(l.notes().empty()) << "one good turn is not enough";
  l.add({cmd("npm.cmd test")});
  EXPECT_EQ(l.notes(), (std::vector<std::string>{"Befehl klappt hier: npm.cmd test",
                                                 "Nicht npm test, sondern npm.cmd test"}));
  // The usual pairs on Linux.
  const std::pair<std::string, std::string> linuxPairs[] = {
      {"python -m pytest", "python3 -m pytest"},
      {"pip install -e .", "pip3 install -e ."},
      {"build.sh", "./build.sh"},
      {"npm run eslint", "npx eslint"},
  };
  for (const auto& [failing, working] : linuxPairs) {
    Learned pair = turns({{cmd(failing, true), cmd(working)}});
    EXPECT_EQ(pair.Cmds[failing].Use, working) << failing;
  }
  // Commands of another comparable form learn nothing from each other.
  Learned other = turns({{cmd("make", true), cmd("ninja")}});
  EXPECT_EQ(other.Cmds["make"].Use, "");
  // A later success clears the remembered replacement.
  l.add({cmd("npm test")});
  EXPECT_EQ(l.Cmds["npm test"].Use, "");
}

// Command i has i + 2 good turns, so tool0 has 2 and tool7 has 9. Notes are ordered by good turns
// and capped at six, keeping tool7 down to tool2 and dropping tool1 and tool0 although both have
// at least two good turns.
TEST_F(LearnedTest, NotesAreWeightedAndLimited) {
  Learned l;
  l.Folder = folder.path().string();
  for (int turn = 0; turn < 12; ++turn) {
    std::vector<toolUse> uses;
    // Command i succeeds in the first i + 2 turns.
    for (int i = 0; i < 8; ++i) {
      if (turn < i + 2) uses.push_back(cmd("tool" + std::to_string(i)));
    }
    l.add(uses);
  }
  const auto notes = l.notes();
  ASSERT_EQ(notes.size(), 6u);
  EXPECT_EQ(notes.front(), "Befehl klappt hier: tool7");
  EXPECT_EQ(notes.back(), "Befehl klappt hier: tool2");
}

TEST_F(LearnedTest, OftenChangedFilesThatStillExist) {
  touch("src/main.c");
  touch("src/util.c");
  touch("README.md");
  Learned l = turns({{edit("./src/main.c"), edit("src\\util.c"), edit("gone.c"), edit("README.md", true),
                      edit("../aussen.c"), {"write_file", R"({"path":"/etc/passwd"})", false}},
                     {edit("src/main.c"), edit("src/main.c"), edit("src/util.c"), edit("gone.c"),
                      edit("../aussen.c"), {"write_file", R"({"path":"/etc/passwd"})", false}},
                     {edit("src/main.c"), {"multi_edit", "kein json", false}}});
  EXPECT_EQ(l.Files["src/main.c"], 3) << "once per turn";
  EXPECT_EQ(l.Files.count("README.md"), 0u) << "a failed edit changed nothing";
  // A file now sits where ../aussen.c would point if the ../ were dropped, yet it must not appear.
  // gone.c, counted twice but absent on disk, is left out of the note as well.
  std::ofstream(folder.path() / "aussen.c") << "x";
  EXPECT_EQ(l.notes(), std::vector<std::string>{"Wird hier oft geändert: src/main.c, src/util.c"});
}

// After 105 turns both maps are capped at 100. The oldest commands c0 to c4 are evicted, while
// immer.c, changed every turn, keeps its count of 105 as rarer files give way.
TEST_F(LearnedTest, TheLeastRecentCommandsAndRarestFilesGoFirst) {
  Learned l;
  for (int i = 0; i < 105; ++i) {
    l.add({cmd("c" + std::to_string(i)), edit("f" + std::to_string(i)), edit("immer.c")});
  }
  EXPECT_EQ(l.Cmds.size(), 100u);
  EXPECT_FALSE(l.Cmds.contains("c4"));
  EXPECT_TRUE(l.Cmds.contains("c5"));
  EXPECT_EQ(l.Files.size(), 100u);
  EXPECT_EQ(l.Files.at("immer.c"), 105);
}

// Seven turns are too few to call any group unused. On the eighth, exactly one group name is
// reported.
TEST_F(LearnedTest, GroupsNeverUsedAreHiddenFromTheEighthTurn) {
  Learned l;
  for (int i = 0; i < 7; ++i) l.add({{"git_status", "{}", false}});
  EXPECT_TRUE(l.unused().empty());
  l.add({{"web_fetch", "{}", true}});
  EXPECT_EQ(l.unused(), std::vector<std::string>{"bauen"}) << "a failed call still counts as a use";
}

// Six threads each run 15 learnTurn calls on one folder. The totals of 90 turns, 15 per command
// and 90 tool uses show that no concurrent read-modify-write lost another writer's turn.
TEST_F(LearnedTest, TheFileKeepsEveryTurnOfConcurrentWriters) {
  const std::string dir = folder.path().string();
  std::vector<std::thread> writers;
  for (int w = 0; w < 6; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 15; ++i) {
        EXPECT_TRUE(learnTurn(dir, {cmd("job" + std::to_string(w))}));
      }
    });
  }
  for (auto& t : writers) t.join();
  const Learned l = loadLearned(dir);
  EXPECT_EQ(l.Turns, 90);
  EXPECT_EQ(l.Cmds.at("job3").Good, 15);
  EXPECT_EQ(l.Tools.at("run_command"), 90);
  EXPECT_EQ(l.Folder, dir);
}

// learnFile ignores a trailing slash and names the file with 16 characters plus a five-character
// suffix under varnix/projekte in the config home.
TEST_F(LearnedTest, FilesAreReadForgivinglyAndForgotten) {
  const std::string dir = folder.path().string();
  EXPECT_TRUE(learnTurn(dir, {}));
  EXPECT_FALSE(std::filesystem::exists(learnFile(dir))) << "a turn without calls writes nothing";
  EXPECT_EQ(learnFile(dir), learnFile(dir + "/"));
  EXPECT_EQ(learnFile(dir).parent_path(), home.path() / "varnix" / "projekte");
  EXPECT_EQ(learnFile(dir).filename().string().size(), 16u + 5u);

  std::filesystem::create_directories(learnFile(dir).parent_path());
  // Wrong-typed parts are dropped one by one instead of failing the load: a null command record
  // vanishes, a number in place of the files map leaves it empty, and turns is kept.
  ASSERT_TRUE(writeAtomic(learnFile(dir), R"({"turns": 3, "commands": {"a": null, "b": {"good": 2}}, "files": 7})"));
  Learned read = loadLearned(dir);
  EXPECT_EQ(read.Turns, 3);
  EXPECT_EQ(read.Cmds.size(), 1u) << "commands without a record are dropped";
  EXPECT_TRUE(read.Files.empty());

  ASSERT_TRUE(writeAtomic(learnFile(dir), "{kaputt"));
  EXPECT_EQ(loadLearned(dir).Turns, 0);
  ASSERT_TRUE(learnTurn(dir, {cmd("make")}));
  EXPECT_EQ(loadLearned(dir).Turns, 1) << "a broken file is overwritten by the next turn";

  ASSERT_TRUE(forgetLearned(dir));
  EXPECT_FALSE(std::filesystem::exists(learnFile(dir)));
  EXPECT_TRUE(forgetLearned(dir)) << "nothing to forget is no error";
}

}  // namespace
}  // namespace varnix
