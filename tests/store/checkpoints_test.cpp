/*
 * Tests for the checkpoint store, driven through CheckpointFixture, whose change helper builds a
 * history of turns. Undo restores the recorded before-state, removes those records from index.json
 * and leaves one redo that redoLast can apply. Overview and files report each path's net change
 * across the remaining records. The index holds turn, path, before and after digests, while the
 * content itself sits in blobs named by its SHA-256. A store reopened from the same folder works
 * from these files alone, and concurrent apply calls share one index.
 */
#include "store/checkpoints.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include "base/sha256.h"
#include "checkpoint_fixture.h"
#include "support/held_rename.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;

using testing::writeRaw;

class CheckpointsTest : public testing::CheckpointFixture {
 protected:
  // Parses index.json again on every call, so each assertion sees what is on disk, not what the
  // store holds in memory.
  json index() { return json::parse(indexText()); }
};

// The file is created in turn 3 (an empty before means absent) and edited in turn 5. Overview
// folds both turns into one "neu" change from nothing to "zwei\n". fromTurn(5) does not mark it
// for deletion because undo only goes back to "eins\n". fromTurn(3) does, because the before-state
// there is absent. fromTurn(6) matches no record.
TEST_F(CheckpointsTest, FileCreatedThenEditedIsUndoneTurnByTurn) {
  change(3, "src/a.txt", "eins\n");
  change(5, "src/a.txt", "zwei\n");

  const auto all = cp->overview(resolver);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], (FileChange{"src/a.txt", "neu", "", "zwei\n", "", ""}));

  EXPECT_EQ(cp->files(fromTurn(5), resolver), (std::vector<UndoFile>{{"src/a.txt", false, false}}));
  EXPECT_EQ(cp->files(fromTurn(3), resolver), (std::vector<UndoFile>{{"src/a.txt", true, false}}));
  EXPECT_TRUE(cp->files(fromTurn(6), resolver).empty());

  auto undone = cp->undo(fromTurn(5), resolver);
  ASSERT_TRUE(undone) << undone.error().text();
  EXPECT_EQ(*undone, std::vector<std::string>{"src/a.txt"});
  EXPECT_EQ(readFile(project / "src/a.txt"), "eins\n");
  ASSERT_EQ(index().size(), 1u);
  EXPECT_EQ(index()[0]["turn"], 3);

  ASSERT_TRUE(cp->undo(fromTurn(3), resolver));
  EXPECT_FALSE(fs::exists(project / "src/a.txt"));
  EXPECT_EQ(index(), json::array());
}

// idx[0] shows the on-disk record form: an empty before for a file that did not exist, and after
// as the digest of the written content. The blob file holds the raw bytes. Reopening from the
// store folder alone is enough to undo turn 2.
TEST_F(CheckpointsTest, IndexAndBlobsSurviveReopening) {
  change(1, "a.txt", "alt");
  change(2, "a.txt", "neu");
  change(2, "b.txt", std::nullopt);  // deleting what never existed is still recorded

  const json idx = index();
  ASSERT_EQ(idx.size(), 3u);
  EXPECT_EQ(idx[0], (json{{"turn", 1}, {"path", "a.txt"}, {"before", ""}, {"after", sha256Hex("alt")}}));
  EXPECT_EQ(idx[1]["before"], sha256Hex("alt"));
  EXPECT_EQ(idx[1]["after"], sha256Hex("neu"));
  EXPECT_EQ(readFile(store / ("blobs/" + sha256Hex("neu"))), "neu");

  auto reopened = openCheckpoints(store.path());
  ASSERT_TRUE(reopened->undo(fromTurn(2), resolver));
  EXPECT_EQ(readFile(project / "a.txt"), "alt");
}

// Turns 0 to 4 write y, x, y, x, y, so there are only two distinct contents. Each blob's file name
// equals the digest of its content, so equal content shares one file.
TEST_F(CheckpointsTest, EqualContentIsStoredOnce) {
  for (int i = 0; i < 5; ++i) change(i, "a.txt", i % 2 ? "x" : "y");
  size_t blobs = 0;
  for (const auto& e : fs::directory_iterator(store / "blobs")) {
    EXPECT_EQ(e.path().filename().string(), sha256Hex(readFile(e.path())));
    ++blobs;
  }
  EXPECT_EQ(blobs, 2u);
}

// The user's edit after the agent's makes files report a conflict, but undo still restores
// "original". Redo brings back "vom Nutzer", the content on disk at undo time rather than the
// agent's recorded after. It also returns the single record, and afterwards nothing is left to
// redo.
TEST_F(CheckpointsTest, UserEditAfterAgentIsAConflictAndComesBackWithRedo) {
  writeRaw(project / "a.txt", "original");
  change(1, "a.txt", "vom Agenten");
  writeRaw(project / "a.txt", "vom Nutzer");

  EXPECT_EQ(cp->files(fromTurn(1), resolver), (std::vector<UndoFile>{{"a.txt", false, true}}));
  ASSERT_TRUE(cp->undo(fromTurn(1), resolver));
  EXPECT_EQ(readFile(project / "a.txt"), "original");

  ASSERT_TRUE(cp->redoLast(resolver));
  EXPECT_EQ(readFile(project / "a.txt"), "vom Nutzer");
  EXPECT_EQ(index().size(), 1u);
  EXPECT_EQ(cp->redoLast(resolver).error().text(), "Es gibt nichts wiederherzustellen.");
}

TEST_F(CheckpointsTest, ChangedBackToTheStartIsNoNetChange) {
  writeRaw(project / "a.txt", "A");
  change(1, "a.txt", "B");
  change(2, "a.txt", "A");
  change(2, "tmp.txt", "x");
  change(3, "tmp.txt", std::nullopt);

  // Over the whole history a.txt ends as it began and tmp.txt was created and then removed, so net
  // comparison per path leaves nothing to show.
  EXPECT_TRUE(cp->overview(resolver).empty());
  EXPECT_TRUE(cp->files(fromTurn(1), resolver).empty());
  // From turn 2 on, a.txt did change; tmp.txt came and went.
  EXPECT_EQ(cp->files(fromTurn(2), resolver), (std::vector<UndoFile>{{"a.txt", false, false}}));
}

// Undoing turn 3 and then turn 2 keeps only the second undo's redo. Redo brings back "2" and turn
// 2's record, turn 3 is gone for good, and a further redo fails.
TEST_F(CheckpointsTest, SecondUndoReplacesTheRedoOfTheFirst) {
  change(1, "a.txt", "1");
  change(2, "a.txt", "2");
  change(3, "a.txt", "3");
  ASSERT_TRUE(cp->undo(fromTurn(3), resolver));
  ASSERT_TRUE(cp->undo(fromTurn(2), resolver));
  EXPECT_EQ(readFile(project / "a.txt"), "1");

  ASSERT_TRUE(cp->redoLast(resolver));
  EXPECT_EQ(readFile(project / "a.txt"), "2");
  ASSERT_EQ(index().size(), 2u);
  EXPECT_EQ(index()[1]["turn"], 2);
  EXPECT_FALSE(cp->redoLast(resolver));
}

// A new change after an undo clears the pending redo even though it touches a different path.
TEST_F(CheckpointsTest, NewChangeAfterUndoLeavesNothingToRedo) {
  change(1, "a.txt", "1");
  ASSERT_TRUE(cp->undo(fromTurn(1), resolver));
  change(2, "b.txt", "2");
  EXPECT_EQ(cp->redoLast(resolver).error().text(), "Es gibt nichts wiederherzustellen.");
}

// onPath undoes every record of a.txt across turns 1 and 2 back to "a0". It leaves b.txt and its
// record in place.
TEST_F(CheckpointsTest, RevertingOnePathLeavesTheOthers) {
  writeRaw(project / "a.txt", "a0");
  change(1, "a.txt", "a1");
  change(1, "b.txt", "b1");
  change(2, "a.txt", "a2");

  auto undone = cp->undo(onPath("a.txt"), resolver);
  ASSERT_TRUE(undone);
  EXPECT_EQ(*undone, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(readFile(project / "a.txt"), "a0");
  EXPECT_EQ(readFile(project / "b.txt"), "b1");
  ASSERT_EQ(index().size(), 1u);
  EXPECT_EQ(index()[0]["path"], "b.txt");
}

// The overview lists paths in order (alt before neu, though neu was recorded first) and shows text
// with CRLF turned into LF. Undo still writes back the exact original bytes, CRLF included.
TEST_F(CheckpointsTest, MoveShowsAsNewTargetAndDeletedSource) {
  writeRaw(project / "alt/x.txt", "inhalt\r\nzwei\r\n");
  change(1, "neu/x.txt", "inhalt\r\nzwei\r\n");
  change(1, "alt/x.txt", std::nullopt);

  EXPECT_EQ(cp->overview(resolver), (std::vector<FileChange>{
                                        {"alt/x.txt", "gelöscht", "inhalt\nzwei\n", "", "", ""},
                                        {"neu/x.txt", "neu", "", "inhalt\nzwei\n", "", ""},
                                    }));
  ASSERT_TRUE(cp->undo(fromTurn(1), resolver));
  EXPECT_EQ(readFile(project / "alt/x.txt"), "inhalt\r\nzwei\r\n");
  EXPECT_FALSE(fs::exists(project / "neu/x.txt"));
}

// The comparison limit falls between 409600 and 409601 bytes: one byte over hides the diff as too
// large, while exactly 409600 is still shown in full. The old content "ab\0cd" makes bin.dat count
// as binary and leaves Old empty.
TEST_F(CheckpointsTest, OverviewHidesWhatCannotBeCompared) {
  const std::string big(409601, 'a');
  const std::string justFits(409600, 'a');
  writeRaw(project / "bin.dat", std::string("ab\0cd", 5));
  writeRaw(project / "big.txt", "klein");
  writeRaw(project / "fits.txt", "klein");
  change(1, "bin.dat", "text");
  change(1, "big.txt", big);
  change(1, "fits.txt", justFits);

  const auto all = cp->overview(resolver);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].Path, "big.txt");
  EXPECT_EQ(all[0].Hidden, "Datei zu groß für den Vergleich");
  EXPECT_EQ(all[1].Path, "bin.dat");
  EXPECT_EQ(all[1].Hidden, "Binärdatei");
  EXPECT_EQ(all[1].Old, "");
  EXPECT_EQ(all[2].Status, "geändert");
  EXPECT_EQ(all[2].Hidden, "");
  EXPECT_EQ(all[2].New, justFits);
}

// A record whose path the resolver refuses is left out of both overview and files instead of
// making the call fail.
TEST_F(CheckpointsTest, OverviewLeavesOutPathsThatNoLongerResolve) {
  change(1, "a.txt", "1");
  change(1, "b.txt", "2");
  PathResolver onlyB = [this](const std::string& p) -> Result<BeneathPath> {
    if (p != "b.txt") return fail("liegt außerhalb");
    return BeneathPath{project.path(), p};
  };
  const auto all = cp->overview(onlyB);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Path, "b.txt");
  EXPECT_EQ(cp->files(fromTurn(1), onlyB).size(), 1u);
}

// These keys are the JSON the window reads; renaming a field here breaks that contract.
TEST_F(CheckpointsTest, JsonFormsUseTheWindowKeys) {
  EXPECT_EQ(json(UndoFile{"a", true, false}), (json{{"path", "a"}, {"delete", true}, {"conflict", false}}));
  EXPECT_EQ(json(FileChange{"a", "neu", "", "x", "", "make"}),
            (json{{"path", "a"}, {"status", "neu"}, {"old", ""}, {"new", "x"}, {"hidden", ""}, {"command", "make"}}));
}

// Four threads each apply 20 changes to their own file. All 80 records must land in the index, and
// a store reopened from disk sees one net change per file, so no concurrent index write is lost.
TEST_F(CheckpointsTest, ParallelChangesAllReachTheIndex) {
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([this, t] {
      for (int i = 0; i < 20; ++i) {
        const std::string path = "t" + std::to_string(t) + ".txt";
        EXPECT_TRUE(cp->apply(i, path, BeneathPath{project.path(), path}, std::to_string(i)));
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(index().size(), 80u);
  EXPECT_EQ(openCheckpoints(store.path())->overview(resolver).size(), 4u);
}

// The window's overview must not wait while the turn's change writes the index,
// and the file changes only once its record is on disk.
TEST_F(CheckpointsTest, ReadersDoNotWaitForTheIndexWrite) {
  change(1, "a.txt", "eins");
  // apply runs on its own thread so this one can inspect the state while the index save is held.
  // release must come before changing.get(), or the wait would never end.
  auto applied = std::async(std::launch::async, [&] {
    testing::HeldRename held("index.json");
    auto changing = std::async(std::launch::async, [&] {
      return cp->apply(2, "b.txt", BeneathPath{project.path(), "b.txt"}, "zwei");
    });
    EXPECT_TRUE(held.waitHeld());
    EXPECT_FALSE(fs::exists(project / "b.txt")) << "the file changed before its record was saved";
    auto overview = std::async(std::launch::async, [&] { return cp->overview(resolver); });
    EXPECT_EQ(overview.wait_for(5s), std::future_status::ready) << "the overview waited for the index write";
    held.release();
    return changing.get();
  });
  ASSERT_TRUE(applied.get());
  EXPECT_EQ(readFile(project / "b.txt"), "zwei");
  EXPECT_EQ(index().size(), 2u);
}

// checkpointDir places each named folder under XDG_CONFIG_HOME/varnix/checkpoints.
TEST(CheckpointDir, LivesInTheDataFolder) {
  testing::TempDir home;
  testing::ScopedEnv xdg("XDG_CONFIG_HOME", home.path().c_str());
  EXPECT_EQ(checkpointDir("20250101-101010-000001"), home / "varnix/checkpoints/20250101-101010-000001");
}

}  // namespace
}  // namespace varnix
