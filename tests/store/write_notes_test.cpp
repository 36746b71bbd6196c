/*
 * Tests the notes kept for interrupted file writes. putFile writes into a project and leaves no
 * note behind. A crashed write leaves a hidden partial file and a note in writeNotesDir.
 * clearWriteLeftovers later removes the partial file only when the note's recorded folder and file
 * identity still match, and deletes each note it finishes. Given a project root it handles only
 * that project's notes; given an empty path it handles all of them.
 */
#include "store/write_notes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "base/fd.h"
#include "base/json.h"
#include "store/checkpoints.h"
#include "support/crashed_write.h"
#include "support/temp_dir.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;
using testing::leaveCrashedWrite;
using testing::readFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;

// The config folder that holds the notes and the project folder are separate temporary folders, so
// the notes never sit among the project files.
struct NotesRig {
  TempDir data;
  ScopedEnv home{"XDG_CONFIG_HOME", data.path().c_str()};
  TempDir project;

  // The error_code form gives an empty set when the notes folder does not exist yet.
  std::set<std::string> notes() const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(writeNotesDir(), ec)) out.insert(e.path().filename().string());
    return out;
  }
  // A note as a crashed writer leaves it; without `file` only its first line.
  fs::path plant(const fs::path& root, const std::string& dir, const std::string& name,
                 std::optional<fs::path> file) const {
    fs::create_directories(writeNotesDir());
    // The folder's device and inode are recorded so a folder replaced under the same name can be
    // told apart.
    struct stat folder {};
    ::stat((root / dir).c_str(), &folder);
    std::string text = json{{"root", root.string()},
                            {"dir", dir},
                            {"dirDev", static_cast<uint64_t>(folder.st_dev)},
                            {"dirIno", static_cast<uint64_t>(folder.st_ino)},
                            {"name", name}}
                           .dump() +
                       "\n";
    if (file) {
      struct stat st {};
      ::lstat(file->c_str(), &st);
      text += json{{"dev", static_cast<uint64_t>(st.st_dev)}, {"ino", static_cast<uint64_t>(st.st_ino)}}.dump() + "\n";
    }
    // The counter gives every planted note a distinct file name within the process.
    static int n = 0;
    const fs::path path = writeNotesDir() / ("00000000000000" + std::to_string(10 + ++n) + ".note");
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

TEST(WriteNotes, AWriteLeavesNoNoteAndACrashedOneIsCleared) {
  NotesRig rig;
  ASSERT_TRUE(putFile({rig.project.path(), "tief/a.txt"}, "ganz\n"));
  EXPECT_EQ(readFile(rig.project / "tief/a.txt"), "ganz\n");
  EXPECT_TRUE(rig.notes().empty());

  // leaveCrashedWrite returns the name of the partial file it leaves. a.txt keeps its earlier
  // complete contents.
  const std::string left = leaveCrashedWrite(rig.project.path(), "tief", "a.txt", "hal");
  ASSERT_FALSE(left.empty());
  ASSERT_TRUE(fs::exists(rig.project / "tief" / left));
  EXPECT_EQ(rig.notes().size(), 1u);
  clearWriteLeftovers(rig.project.path());
  EXPECT_FALSE(fs::exists(rig.project / "tief" / left));
  EXPECT_EQ(readFile(rig.project / "tief/a.txt"), "ganz\n");
  EXPECT_TRUE(rig.notes().empty());
}

// Only the very file a note names goes; whatever took its place, or looks
// like it without a note, stays.
TEST(WriteNotes, OnlyTheNotedFileIsRemoved) {
  NotesRig rig;
  const fs::path& p = rig.project.path();
  struct Case {
    std::string what;
    std::string name;
    bool removed;
  };
  std::vector<Case> cases;
  const auto add = [&](std::string what, std::string name, bool removed) {
    cases.push_back({std::move(what), std::move(name), removed});
  };

  // The recorded identity matches the file, so it goes.
  add("noted with its identity", ".a.varnix-000000000001", true);
  writeFile(p / cases.back().name, "halb");
  rig.plant(p, ".", cases.back().name, p / cases.back().name);

  // With no identity line, an empty file is treated as not yet written and is removed.
  add("noted before it was created, still empty", ".b.varnix-000000000002", true);
  writeFile(p / cases.back().name, "");
  rig.plant(p, ".", cases.back().name, std::nullopt);

  // With no identity line but with content, the file is not known to be the writer's, so it stays.
  add("noted before it was created, but with content", ".c.varnix-000000000003", false);
  writeFile(p / cases.back().name, "wer schrieb das?");
  rig.plant(p, ".", cases.back().name, std::nullopt);

  // The identity recorded is that of "alt"; the file created under the name later has another
  // inode and stays.
  add("replaced by another file since", ".d.varnix-000000000004", false);
  writeFile(p / "alt", "");
  rig.plant(p, ".", cases.back().name, p / "alt");
  writeFile(p / cases.back().name, "neu");

  // The identity recorded is the link's own and it matches, but a link is still kept.
  add("a link now", ".e.varnix-000000000005", false);
  writeFile(p / "ziel.txt", "Ziel\n");
  fs::create_symlink(p / "ziel.txt", p / cases.back().name);
  rig.plant(p, ".", cases.back().name, p / cases.back().name);

  add("our shape, but no note", ".f.varnix-000000000006", false);
  writeFile(p / cases.back().name, "fremd");

  // The note names a folder whose device and inode now belong to "ordner-alt". The new "ordner"
  // does not match, so the empty file inside it stays.
  add("in a folder that was replaced", ".g.varnix-000000000007", false);
  fs::create_directories(p / "ordner");
  rig.plant(p, "ordner", cases.back().name, std::nullopt);
  fs::rename(p / "ordner", p / "ordner-alt");
  writeFile(p / "ordner" / cases.back().name, "");
  cases.back().name = "ordner/" + cases.back().name;

  add("its writer still at work", ".h.varnix-000000000008", false);
  writeFile(p / cases.back().name, "halb");
  const fs::path held = rig.plant(p, ".", cases.back().name, p / cases.back().name);
  // The lock is taken on the note itself; clearWriteLeftovers passes over a note whose lock it
  // cannot get, keeping both the note and the file.
  Fd writer(::open(held.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);

  clearWriteLeftovers(p);
  // symlink_status looks at the link itself, so a kept link counts as present.
  for (const Case& c : cases) EXPECT_EQ(!fs::exists(fs::symlink_status(p / c.name)), c.removed) << c.what;
  EXPECT_EQ(readFile(p / "ziel.txt"), "Ziel\n") << "a link is never followed";
  EXPECT_EQ(rig.notes(), std::set<std::string>{held.filename().string()}) << "every other note is done with";

  // Once the lock is released, the next pass clears the held note.
  writer.reset();
  clearWriteLeftovers(p);
  EXPECT_FALSE(fs::exists(p / ".h.varnix-000000000008")) << "its writer is gone";
  EXPECT_TRUE(rig.notes().empty());
}

TEST(WriteNotes, AProjectClearsOnlyItsOwnAndTheStartClearsAll) {
  NotesRig rig;
  TempDir other;
  const std::string mine = leaveCrashedWrite(rig.project.path(), ".", "a.txt", "x");
  const std::string theirs = leaveCrashedWrite(other.path(), ".", "b.txt", "y");
  ASSERT_FALSE(mine.empty());
  ASSERT_FALSE(theirs.empty());

  clearWriteLeftovers(rig.project.path());
  EXPECT_FALSE(fs::exists(rig.project / mine));
  EXPECT_TRUE(fs::exists(other / theirs));
  EXPECT_EQ(rig.notes().size(), 1u);

  // An empty path means every project, so the other project's leftover and its note go too.
  clearWriteLeftovers({});
  EXPECT_FALSE(fs::exists(other / theirs));
  EXPECT_TRUE(rig.notes().empty());
}

}  // namespace
}  // namespace varnix
