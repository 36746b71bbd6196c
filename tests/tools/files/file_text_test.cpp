/*
 * Tests four text helpers. isBinary looks for a zero byte only within the first 8000 bytes.
 * humanSize moves from B to KB to MB in steps of 1024. countLines counts a final line break as no
 * extra line. unchanged compares a file on disk with the content and existence recorded when it
 * was read.
 */
#include "tools/files/file_text.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace varnix {
namespace {

TEST(IsBinary, LooksForAZeroByteInTheFirst8000Bytes) {
  EXPECT_FALSE(isBinary(""));
  EXPECT_FALSE(isBinary("text\nwith ümlauts"));
  EXPECT_TRUE(isBinary(std::string("a\0b", 3)));
  std::string late(8000, 'a');
  late += '\0';
  // The zero is at index 8000, the first byte past the scanned range, so the string still counts
  // as text.
  EXPECT_FALSE(isBinary(late));
  // Index 7999 is the last scanned byte, so a zero there marks the string as binary.
  late[7999] = '\0';
  EXPECT_TRUE(isBinary(late));
}

TEST(HumanSize, BytesKilobytesMegabytes) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 B"},         {1023, "1023 B"},        {1024, "1.0 KB"},          {1536, "1.5 KB"},
      {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {16 * 1048576, "16.0 MB"}, {5242880, "5.0 MB"},
  };
  // 1536 is 1.5 × 1024. 1048575 is one byte short of 1048576 and still prints as 1024.0 KB, so MB
  // starts only at exactly 1048576.
  for (const auto& [n, text] : cases) EXPECT_EQ(humanSize(n), text) << n;
}

TEST(CountLines, AFinalBreakStartsNoLine) {
  const std::pair<const char*, int> cases[] = {
      {"", 0}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"a\nb\n", 2}, {"\n", 1}, {"\n\n", 2}, {"a\r\nb\r\n", 2},
  };
  // A lone "\n" is one empty line, and CRLF ends a line just as LF does.
  for (const auto& [text, n] : cases) EXPECT_EQ(countLines(text), n) << text;
}

TEST(Unchanged, NoticesEveryChangeOnDisk) {
  testing::TempDir dir;
  const BeneathPath file{dir.path(), "a.txt"};
  const std::string stale = "Die Datei wurde inzwischen geändert. Neu lesen und noch einmal versuchen";
  std::ofstream(file.absolute(), std::ios::binary) << "alt";

  // The third argument says whether the file existed at reading. A different content, a file that
  // appeared, and a file that vanished all give the same stale-file error. A file that was missing
  // and is still missing passes.
  EXPECT_TRUE(unchanged(file, "alt", true));
  EXPECT_EQ(unchanged(file, "anders", true).error().text(), stale);
  EXPECT_EQ(unchanged(file, "", false).error().text(), stale) << "appeared meanwhile";
  std::filesystem::remove(file.absolute());
  EXPECT_EQ(unchanged(file, "alt", true).error().text(), stale) << "vanished meanwhile";
  EXPECT_TRUE(unchanged(file, "", false));
}

}  // namespace
}  // namespace varnix
