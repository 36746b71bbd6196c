// The digests, random source and file reading the checkpoint store rests on.
#include <gtest/gtest.h>

#include <fstream>

#include "base/file_read.h"
#include "base/sha256.h"
#include "store/checkpoints.h"
#include "support/temp_dir.h"

namespace varnix {
namespace {

// Each input is hashed once whole and once through update in 777-byte pieces. 777 is not a
// multiple of the 64-byte block, so the pieces cross block edges, and the streamed digest must
// still match.
TEST(Sha256, KnownDigestsWholeAndInPieces) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [input, digest] : cases) {
    EXPECT_EQ(sha256Hex(input), digest);
    Sha256 h;
    for (size_t i = 0; i < input.size(); i += 777) h.update(std::string_view(input).substr(i, 777));
    EXPECT_EQ(h.hex(), digest);
  }
}

TEST(RandomBytes, GivesTheLengthAskedForAndDiffers) {
  EXPECT_EQ(randomBytes(0), "");
  const std::string a = randomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Two 32-byte draws can match only by an extremely unlikely chance, so a match points to a fixed
  // or broken source.
  EXPECT_NE(a, randomBytes(32));
}

// Embedded zero bytes are kept, and a limit of 3 stops after "ab\0". A missing file is NotFound,
// with the path in the text, while a folder gives a different kind of error.
TEST(ReadFileBytes, ReadsLimitsAndNamesFailures) {
  testing::TempDir dir;
  std::ofstream(dir / "a.bin", std::ios::binary) << std::string("ab\0cd", 5);
  EXPECT_EQ(readFileBytes(dir / "a.bin"), std::string("ab\0cd", 5));
  EXPECT_EQ(readFileBytes(dir / "a.bin", 3), "ab" + std::string(1, '\0'));

  auto missing = readFileBytes(dir / "fehlt.txt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
  EXPECT_EQ(missing.error().text(), "Datei " + (dir / "fehlt.txt").string() + " lesen: nicht gefunden");

  auto folder = readFileBytes(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().is(ErrorKind::NotFound));
}

// hashFile returns the empty string rather than an error for both a missing path and a folder. A
// 300000-byte file gives the same digest as sha256Hex of its content.
TEST(HashFile, MatchesTheContentOrIsEmpty) {
  testing::TempDir dir;
  const std::string big(300000, 'z');
  std::ofstream(dir / "big", std::ios::binary) << big;
  EXPECT_EQ(hashFile(BeneathPath{dir.path(), "big"}), sha256Hex(big));
  EXPECT_EQ(hashFile(BeneathPath{dir.path(), "fehlt"}), "");
  EXPECT_EQ(hashFile(BeneathPath{dir.path(), "."}), "");
}

}  // namespace
}  // namespace varnix
