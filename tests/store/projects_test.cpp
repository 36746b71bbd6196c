// The project registry file, folder names and the texts of a new project.
#include "store/projects.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/atomic_write.h"
#include "store/new_project.h"
#include "support/temp_dir.h"

namespace varnix {
namespace {

using varnix::testing::readFile;
using varnix::testing::ScopedEnv;
using varnix::testing::TempDir;

// Points XDG_CONFIG_HOME at a fresh temp folder, so projectsPath and every registry read and write
// stay inside it.
class ProjectsTest : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv xdg{"XDG_CONFIG_HOME", home.path().c_str()};

  // Writes raw registry text the way another process would, bypassing changeProject. The ASSERT
  // ends only this helper, not the calling test.
  void writeRegistry(const std::string& text) {
    std::filesystem::create_directories(projectsPath().parent_path());
    ASSERT_TRUE(writeAtomic(projectsPath(), text));
  }
};

// Folders are normalized before lookup, so /p/eins/ and /p/./x/../eins change the same entry and
// three calls leave two. The file is a two-space-indented array with folder first and only fields
// that were set; false flags, empty names and zero times are omitted.
TEST_F(ProjectsTest, ChangesFindTheSameFolderAndWriteOnlyWhatIsSet) {
  ASSERT_TRUE(changeProject("/p/eins/", [](projectEntry& e) { e.Pinned = true; }));
  ASSERT_TRUE(changeProject("/p/zwei", [](projectEntry& e) {
    e.Name = "Zwei";
    e.Created = 1700000000000;
  }));
  ASSERT_TRUE(changeProject("/p/./x/../eins", [](projectEntry& e) { e.Archived = true; }));
  EXPECT_EQ(readFile(projectsPath()),
            "[\n"
            "  {\n    \"folder\": \"/p/eins\",\n    \"pinned\": true,\n    \"archived\": true\n  },\n"
            "  {\n    \"folder\": \"/p/zwei\",\n    \"name\": \"Zwei\",\n    \"created\": 1700000000000\n  }\n"
            "]\n");
  const auto entries = loadProjects();
  ASSERT_EQ(entries.size(), 2u);
  // The braces give folder, name, pinned, archived and created. title falls back to the last path
  // part when no name is set.
  EXPECT_EQ(entries[0], (projectEntry{"/p/eins", "", true, true, 0}));
  EXPECT_EQ(entries[0].title(), "eins");
  EXPECT_EQ(entries[1].title(), "Zwei");
  // Folders compare as the file system compares names: with case.
  EXPECT_EQ(projectIndex(entries).find("/p/EINS"), nullptr);
  // titleOf also works for a folder with no entry, taking the title from the path without its
  // trailing slash.
  EXPECT_EQ(projectIndex(entries).titleOf("/p/drei/"), "drei");
}

// loadProjects reads the file again on each call, so text written behind its back is seen. An
// entry with an empty folder and a bare number are skipped rather than failing the load.
TEST_F(ProjectsTest, AChangeByAnotherWriterIsSeen) {
  ASSERT_TRUE(changeProject("/p/eins", [](projectEntry& e) { e.Name = "Alt"; }));
  EXPECT_EQ(loadProjects()[0].Name, "Alt");
  writeRegistry(R"([{"folder": "/p/eins", "name": "Neu"}, {"folder": ""}, 7, {"folder": "/p/zwei"}])");
  const auto entries = loadProjects();
  ASSERT_EQ(entries.size(), 2u) << "entries without a folder are skipped";
  EXPECT_EQ(entries[0].Name, "Neu");
  EXPECT_EQ(entries[1].Folder, "/p/zwei");
}

// Unparsable text loads as no entries. The next change first copies the damaged bytes unchanged to
// a .kaputt file beside it, then writes a registry holding only the new entry.
TEST_F(ProjectsTest, ADamagedFileIsKeptAsideBeforeTheNextWrite) {
  const std::string broken = R"([{"folder": "/p/eins", "name": "Eins"},)";
  writeRegistry(broken);
  EXPECT_TRUE(loadProjects().empty());
  ASSERT_TRUE(changeProject("/p/zwei", [](projectEntry& e) { e.Pinned = true; }));
  EXPECT_EQ(readFile(projectsPath().string() + ".kaputt"), broken);
  const auto entries = loadProjects();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Folder, "/p/zwei");
}

// unarchive succeeds for an unknown folder without creating the file. For an archived entry it
// clears Archived and leaves the name as it was.
TEST_F(ProjectsTest, UnarchiveTouchesOnlyArchivedEntries) {
  ASSERT_TRUE(unarchive("/p/nie"));
  EXPECT_FALSE(std::filesystem::exists(projectsPath())) << "no entry is made for an unknown folder";
  ASSERT_TRUE(changeProject("/p/eins", [](projectEntry& e) {
    e.Archived = true;
    e.Name = "Eins";
  }));
  ASSERT_TRUE(unarchive("/p/eins/"));
  EXPECT_EQ(loadProjects()[0], (projectEntry{"/p/eins", "Eins", false, false, 0}));
}

// Each run of forbidden characters, tab included, becomes one dash. Dots, dashes and spaces are
// trimmed from both ends and only the first line is kept. A name with nothing left is refused with
// one message, and 100 letters are cut to 80 plus an ellipsis.
TEST(FolderName, TheRuleForProjectFolders) {
  struct Case {
    std::string name;
    std::string folder;  // empty: refused
  };
  const Case cases[] = {
      {"", ""},
      {"   \t ", ""},
      {"...", ""},
      {"-.-", ""},
      {"Mein Spiel", "Mein Spiel"},
      {"a:b", "a-b"},
      {"a<>:\"/\\|?*b", "a-b"},
      {"tab\there", "tab-here"},
      {"...x...", "x"},
      {" - Notizen - ", "Notizen"},
      {"Erste Zeile\nZweite Zeile", "Erste Zeile"},
      {"Grüße", "Grüße"},
      // Device names of other systems are ordinary names here.
      {"con.txt", "con.txt"},
      {"LPT1", "LPT1"},
      {"Nul", "Nul"},
      {std::string(100, 'a'), std::string(80, 'a') + "…"},
  };
  for (const Case& c : cases) {
    auto got = folderName(c.name);
    if (c.folder.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().text(), "Gib dem Projekt einen Namen.");
    } else {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, c.folder);
    }
  }
}

// Name and About are trimmed, a blank Tech is left out, and each part keeps only its first line;
// the flag picks English over German. The readme uses About, or the kind when About is empty.
TEST(NewProjectTexts, NotesAndReadmeInBothLanguages) {
  NewProject p;
  p.Name = "  Wetter-App  ";
  p.Kind = "Web-App";
  p.Tech = " ";
  p.About = " Zeigt das Wetter. ";
  p.Parts = {"Suche nach Orten", "Zweite\nZeile fällt weg"};
  EXPECT_EQ(p.title(), "Wetter-App");
  EXPECT_EQ(p.notes(false),
            "# Wetter-App\n\n"
            "Art: Web-App\n\n"
            "Worum es geht: Zeigt das Wetter.\n\n"
            "## Das soll drin sein\n\n"
            "- Suche nach Orten\n"
            "- Zweite\n\n"
            "Diese Datei liest die KI bei jedem Auftrag. Ändere sie, wenn sich am Projekt etwas ändert.\n");
  EXPECT_EQ(p.notes(true),
            "# Wetter-App\n\n"
            "Type: Web-App\n\n"
            "What it is about: Zeigt das Wetter.\n\n"
            "## What must be included\n\n"
            "- Suche nach Orten\n"
            "- Zweite\n\n"
            "The AI reads this file for every task. Change it when the project changes.\n");
  EXPECT_EQ(p.readme(), "# Wetter-App\n\nZeigt das Wetter.\n");

  NewProject bare;
  bare.Name = "Leer";
  bare.Kind = "Spiel";
  EXPECT_EQ(bare.notes(false),
            "# Leer\n\nArt: Spiel\n\nDiese Datei liest die KI bei jedem Auftrag. Ändere sie, wenn sich am Projekt "
            "etwas ändert.\n");
  EXPECT_EQ(bare.readme(), "# Leer\n\nSpiel\n") << "without a description the kind stands in";
}

// newProjectFromJson returns false for a wrong-typed field, such as a string readme, or for a
// record that is not an object.
TEST(NewProjectTexts, ThePageRecord) {
  NewProject p;
  ASSERT_TRUE(newProjectFromJson(json::parse(R"({"name":"A","parent":"/p","kind":"Spiel","about":"x","tech":"",
      "parts":["a","b"],"readme":true,"mode":"auto"})"), p));
  EXPECT_EQ(p.Parts, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(p.Readme);
  EXPECT_EQ(p.Mode, "auto");
  NewProject wrong;
  EXPECT_FALSE(newProjectFromJson(json::parse(R"({"name":"A","readme":"ja"})"), wrong));
  EXPECT_FALSE(newProjectFromJson(json::parse(R"(["A"])"), wrong));
}

}  // namespace
}  // namespace varnix
