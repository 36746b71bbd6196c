// What the checkpoint store does when the disk or the record lets it down.
#include <gtest/gtest.h>

#include <fstream>

#include "base/sha256.h"
#include "checkpoint_fixture.h"
#include "store/checkpoints.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;
using testing::readFile;

using CheckpointFailures = testing::CheckpointFixture;
using testing::writeRaw;

// A plain file named datei sits where a parent folder is needed, so reading the before-state
// fails. Neither index.json nor the blob of the new content exists afterwards, which shows that
// the before-state is read before anything is stored.
TEST_F(CheckpointFailures, UnreadableBeforeStateWritesNothing) {
  writeRaw(project / "datei", "x");
  auto res = cp->apply(1, "datei/kind.txt", BeneathPath{project.path(), "datei/kind.txt"}, "neu");
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().text().starts_with("Sicherung vor der Änderung fehlgeschlagen: Datei ")) << res.error().text();
  EXPECT_FALSE(fs::exists(store / "index.json"));
  EXPECT_FALSE(fs::exists(store / ("blobs/" + sha256Hex("neu"))));
}

// A non-empty folder at index.json makes the rename of the new index fail. apply must then fail
// without touching a.txt. Once the folder is gone, the next save must list only turns 1 and 3,
// which shows that turn 2's record was taken out of memory and not merely left unsaved.
TEST_F(CheckpointFailures, IndexThatCannotBeSavedTakesTheRecordBack) {
  change(1, "a.txt", "eins");
  fs::remove(store / "index.json");
  fs::create_directories(store / "index.json/blocked");  // the rename over it fails

  auto res = cp->apply(2, "a.txt", BeneathPath{project.path(), "a.txt"}, "zwei");
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().text().starts_with("Sicherung vor der Änderung fehlgeschlagen: ")) << res.error().text();
  EXPECT_EQ(readFile(project / "a.txt"), "eins");

  // The next save writes the whole in-memory list, so a leftover turn 2 record would appear here.
  fs::remove_all(store / "index.json");
  change(3, "b.txt", "drei");
  const json idx = json::parse(indexText());
  ASSERT_EQ(idx.size(), 2u);
  EXPECT_EQ(idx[0]["turn"], 1);
  EXPECT_EQ(idx[1]["turn"], 3);
}

// The undo leaves a redo pending. A write that fails must add no record and must not drop that
// redo.
TEST_F(CheckpointFailures, FailedWriteLeavesNoRecordBehind) {
  change(1, "a.txt", "eins");
  ASSERT_TRUE(cp->undo(fromTurn(1), resolver));
  const std::string before = indexText();

  // Nothing can be created below /proc, not even by the superuser.
  auto res = cp->apply(2, "b.txt", BeneathPath{"/proc", "varnix-b.txt"}, "inhalt");
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().text().starts_with("Datei /proc/varnix-b.txt schreiben: ")) << res.error().text();
  // The index text is unchanged byte for byte, and the overview is still empty because the undo of
  // turn 1 remains in force.
  EXPECT_EQ(indexText(), before);
  EXPECT_TRUE(cp->overview(resolver).empty());
  // Only a change that happened drops the redo of the earlier undo.
  ASSERT_TRUE(cp->redoLast(resolver));
  EXPECT_EQ(readFile(project / "a.txt"), "eins");
}

// Undo does not wait for the index; when that write fails, the log says so.
TEST_F(CheckpointFailures, IndexWriteAfterAnUndoThatFailsIsLogged) {
  change(1, "a.txt", "eins");
  fs::remove(store / "index.json");
  fs::create_directories(store / "index.json/blocked");
  ::testing::internal::CaptureStderr();
  // The undo reports success although its index save fails. saved() then reports false, so callers
  // can tell that disk and memory differ.
  ASSERT_TRUE(cp->undo(fromTurn(1), resolver));
  EXPECT_FALSE(cp->saved());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(project / "a.txt")) << "the undo itself happened";
  EXPECT_NE(log.find("WARN Liste der Sicherungen speichern: "), std::string::npos) << log;
}

// The blob of b.txt's before-state "b0" is deleted by its digest. The overview still lists both
// files but marks b.txt as missing its backup. Undo checks every blob it needs first, so neither
// file is written and both records stay.
TEST_F(CheckpointFailures, MissingBlobIsReportedAndStopsTheUndoBeforeAnyWrite) {
  writeRaw(project / "a.txt", "a0");
  writeRaw(project / "b.txt", "b0");
  change(1, "a.txt", "a1");
  change(1, "b.txt", "b1");
  fs::remove(store / ("blobs/" + sha256Hex("b0")));

  const auto all = cp->overview(resolver);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Hidden, "");
  // Field order is path, status, old, new, hidden, command, as JsonFormsUseTheWindowKeys maps
  // them.
  EXPECT_EQ(all[1], (FileChange{"b.txt", "geändert", "", "", "Sicherung fehlt", ""}));

  auto res = cp->undo(fromTurn(1), resolver);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(), "Sicherung fehlt: b.txt");
  EXPECT_EQ(readFile(project / "a.txt"), "a1");
  EXPECT_EQ(readFile(project / "b.txt"), "b1");
  EXPECT_EQ(json::parse(indexText()).size(), 2u);
}

TEST_F(CheckpointFailures, UnresolvablePathStopsTheUndoBeforeAnyWrite) {
  change(1, "a.txt", "a1");
  change(1, "z.txt", "z1");
  // Only z.txt is refused. Undoing turn 1 would delete a.txt, which was created in that turn, so
  // a.txt still existing shows that every path is resolved before any file is restored.
  PathResolver refuseZ = [this](const std::string& p) -> Result<BeneathPath> {
    if (p == "z.txt") return fail("z.txt liegt außerhalb des Projektordners");
    return BeneathPath{project.path(), p};
  };
  auto res = cp->undo(fromTurn(1), refuseZ);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(), "z.txt liegt außerhalb des Projektordners");
  EXPECT_TRUE(fs::exists(project / "a.txt"));
}

// Undoing turn 2 restores a.txt and then fails on b.txt, which resolves below /proc. The index
// stays exactly as it was and no redo is recorded, so the undo can simply be run again.
TEST_F(CheckpointFailures, WriteFailureMidUndoKeepsTheRecordAndTheOldRedo) {
  change(1, "a.txt", "a1");
  change(1, "b.txt", "b1");
  change(2, "a.txt", "a2");
  change(2, "b.txt", "b2");
  // Nothing can be created below /proc, not even by the superuser.
  PathResolver brokenB = [this](const std::string& p) -> Result<BeneathPath> {
    if (p == "b.txt") return BeneathPath{"/proc", "varnix-b.txt"};
    return BeneathPath{project.path(), p};
  };
  const std::string before = indexText();
  auto res = cp->undo(fromTurn(2), brokenB);
  ASSERT_FALSE(res);
  EXPECT_EQ(readFile(project / "a.txt"), "a1");  // restored so far stays restored
  EXPECT_EQ(indexText(), before);
  EXPECT_EQ(cp->redoLast(resolver).error().text(), "Es gibt nichts wiederherzustellen.");
  // The records are still there, so a working undo can follow.
  ASSERT_TRUE(cp->undo(fromTurn(2), resolver));
  EXPECT_EQ(readFile(project / "b.txt"), "b1");
}

// A redo whose resolver refuses the path fails without using up the pending redo, so the next call
// with the working resolver still restores "a1".
TEST_F(CheckpointFailures, FailedRedoCanBeTriedAgain) {
  change(1, "a.txt", "a1");
  ASSERT_TRUE(cp->undo(fromTurn(1), resolver));
  PathResolver refuse = [](const std::string& p) -> Result<BeneathPath> { return fail(p + " ist gesperrt"); };
  EXPECT_EQ(cp->redoLast(refuse).error().text(), "a.txt ist gesperrt");
  ASSERT_TRUE(cp->redoLast(resolver));
  EXPECT_EQ(readFile(project / "a.txt"), "a1");
}

// Each damaged index is written and reopened, and openCheckpoints must still return a store. Empty
// text, broken JSON and a non-array give no records. In the array, the entries with a string turn,
// an empty path or a before value that is not a digest are left out. A missing before counts as
// absent, so only turns 1 and 5 reach the overview.
TEST_F(CheckpointFailures, DamagedIndexIsReadAsFarAsItMakesSense) {
  const std::string good = sha256Hex("x");
  const std::pair<std::string, size_t> cases[] = {
      {"", 0},
      {"{kaputt", 0},
      {R"({"turn":1})", 0},
      {R"([{"turn":1,"path":"a.txt","before":"","after":")" + good + R"("},
          {"turn":"2","path":"b.txt"},
          {"turn":3,"path":"","after":""},
          {"turn":4,"path":"c.txt","before":"../../etc/passwd","after":""},
          {"turn":5,"path":"d.txt","after":")" + good + R"("}])",
       2},
  };
  for (const auto& [text, kept] : cases) {
    writeRaw(store / "index.json", text);
    auto opened = openCheckpoints(store.path());
    // The files are written with "x" so they match the after digest of turns 1 and 5 and show up
    // as changes.
    writeRaw(project / "a.txt", "x");
    writeRaw(project / "d.txt", "x");
    EXPECT_EQ(opened->overview(resolver).size(), kept) << text;
  }
}

// putFile creates missing parent folders, keeps the mode bits of a file it replaces, and writes
// through a symlink to its target while keeping the link. With nullopt it deletes the file, and a
// file that is already missing also counts as deleted.
TEST(PutFile, WritesCreatesKeepsRightsAndFollowsLinks) {
  testing::TempDir dir;
  ASSERT_TRUE(putFile(BeneathPath{dir.path(), "a/b/c.txt"}, "tief"));
  EXPECT_EQ(readFile(dir / "a/b/c.txt"), "tief");

  writeRaw(dir / "run.sh", "alt");
  fs::permissions(dir / "run.sh", fs::perms(0750));
  ASSERT_TRUE(putFile(BeneathPath{dir.path(), "run.sh"}, "neu"));
  EXPECT_EQ(readFile(dir / "run.sh"), "neu");
  EXPECT_EQ(fs::status(dir / "run.sh").permissions(), fs::perms(0750));

  writeRaw(dir / "ziel.txt", "alt");
  fs::create_symlink("ziel.txt", dir / "link.txt");
  ASSERT_TRUE(putFile(BeneathPath{dir.path(), "link.txt"}, "durch"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(readFile(dir / "ziel.txt"), "durch");

  ASSERT_TRUE(putFile(BeneathPath{dir.path(), "ziel.txt"}, std::nullopt));
  EXPECT_FALSE(fs::exists(dir / "ziel.txt"));
  EXPECT_TRUE(putFile(BeneathPath{dir.path(), "ziel.txt"}, std::nullopt)) << "already gone counts as deleted";

  // No temporary siblings are left behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  // ziel.txt was deleted and link.txt now dangles. A leftover temporary file from any write would
  // raise the count.
  EXPECT_EQ(entries, 3u);  // a, run.sh, link.txt
}

// With nullopt on a folder that has content, putFile fails and leaves the content in place.
TEST(PutFile, DeletingAFolderFails) {
  testing::TempDir dir;
  fs::create_directories(dir / "ordner/inhalt");
  auto res = putFile(BeneathPath{dir.path(), "ordner"}, std::nullopt);
  ASSERT_FALSE(res);
  EXPECT_TRUE(fs::exists(dir / "ordner/inhalt"));
}

}  // namespace
}  // namespace varnix
