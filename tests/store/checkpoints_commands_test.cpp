// Changes a command made, recorded after the fact, next to the file tools' own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "checkpoint_fixture.h"
#include "store/checkpoints.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeRaw;

class CommandRecords : public testing::CheckpointFixture {
 protected:
  std::string kept(std::string_view data) {
    auto hash = cp->keep(data);
    EXPECT_TRUE(hash);
    return hash ? *hash : "";
  }
};

TEST_F(CommandRecords, AreListedUndoneAndRedoneLikeTheFileToolsOnes) {
  writeRaw(project / "edit.txt", "alt");
  writeRaw(project / "gone.txt", "weg");
  const std::string old = kept("alt");
  const std::string gone = kept("weg");
  // What "sed -i ...; echo neu > made.txt; rm gone.txt" left behind.
  writeRaw(project / "edit.txt", "neu");
  writeRaw(project / "made.txt", "erzeugt");
  fs::remove(project / "gone.txt");
  ASSERT_TRUE(cp->record({{2, "edit.txt", old, kept("neu"), "make all", false},
                          {2, "gone.txt", gone, "", "make all", false},
                          {2, "made.txt", "", kept("erzeugt"), "make all", false}}));

  EXPECT_EQ(cp->overview(resolver), (std::vector<FileChange>{{"edit.txt", "geändert", "alt", "neu", "", "make all"},
                                                             {"gone.txt", "gelöscht", "weg", "", "", "make all"},
                                                             {"made.txt", "neu", "", "erzeugt", "", "make all"}}));
  EXPECT_NE(indexText().find(R"("command":"make all")"), std::string::npos);
  // The user edits one of them afterwards: a conflict.
  writeRaw(project / "made.txt", "vom Nutzer");
  EXPECT_EQ(cp->files(fromTurn(2), resolver), (std::vector<UndoFile>{{"edit.txt", false, false},
                                                                    {"gone.txt", false, false},
                                                                    {"made.txt", true, true}}));

  ASSERT_TRUE(cp->undo(fromTurn(2), resolver));
  EXPECT_EQ(readFile(project / "edit.txt"), "alt");
  EXPECT_EQ(readFile(project / "gone.txt"), "weg");
  EXPECT_FALSE(fs::exists(project / "made.txt"));
  ASSERT_TRUE(cp->redoLast(resolver));
  EXPECT_EQ(readFile(project / "edit.txt"), "neu");
  EXPECT_FALSE(fs::exists(project / "gone.txt"));
  EXPECT_EQ(readFile(project / "made.txt"), "vom Nutzer");

  // Read back from the index, the mark stays.
  ASSERT_TRUE(cp->saved());
  auto again = openCheckpoints(store.path());
  EXPECT_EQ(again->overview(resolver)[0].Command, "make all");
}

TEST_F(CommandRecords, WhatAFileToolRecordedAlreadyIsNotRecordedTwice) {
  change(1, "a.txt", "vom Werkzeug");
  ASSERT_TRUE(cp->record({{1, "a.txt", "", kept("vom Werkzeug"), "npm test", false}}));
  const auto listed = cp->overview(resolver);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Command, "");
  const std::string index = indexText();
  EXPECT_EQ(std::count(index.begin(), index.end(), '{'), 1);
}

// A file too large to keep is listed with the reason and left as it is by an undo.
TEST_F(CommandRecords, AFileWithoutContentIsListedButNeverSetBack) {
  writeRaw(project / "big.bin", "neu und groß");
  writeRaw(project / "small.txt", "neu");
  ASSERT_TRUE(cp->record({{1, "big.bin", "", "", "gen", true}, {1, "small.txt", "", kept("neu"), "gen", false}}));
  EXPECT_EQ(cp->overview(resolver)[0],
            (FileChange{"big.bin", "geändert", "", "", "Datei zu groß für den Vergleich", "gen"}));
  EXPECT_EQ(cp->files(fromTurn(1), resolver), (std::vector<UndoFile>{{"small.txt", true, false}}));
  ASSERT_TRUE(cp->undo(fromTurn(1), resolver));
  EXPECT_EQ(readFile(project / "big.bin"), "neu und groß");
  EXPECT_FALSE(fs::exists(project / "small.txt"));
}

// A blob cut short by a crash before it was flushed is written again, not trusted by its name.
TEST_F(CommandRecords, ABlobCutShortIsWrittenAgain) {
  ASSERT_TRUE(cp->keep("erster Inhalt"));
  ASSERT_TRUE(cp->syncKept());
  const std::string hash = kept("voller Inhalt");
  writeRaw(store / "blobs" / hash, "voller");
  EXPECT_EQ(kept("voller Inhalt"), hash);
  EXPECT_EQ(readFile(store / "blobs" / hash), "voller Inhalt");
  writeRaw(store / "blobs" / hash, "");
  change(1, "a.txt", "voller Inhalt");
  EXPECT_EQ(readFile(store / "blobs" / hash), "voller Inhalt");
  EXPECT_TRUE(cp->syncKept());
}

}  // namespace
}  // namespace varnix
