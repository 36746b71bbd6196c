/*
 * Checks how saved sessions are listed: headers come from <id>.json files in the session folder,
 * newest first, with an optional case-insensitive search that fills a match snippet. Each header
 * is cached against a file stamp of inode, size and modification nanoseconds, both in memory and
 * in an index file that a fresh state reads. The tests rewrite files in place and restore their
 * times to prove when a file is, or is not, read again. Saves and deletes made by this process
 * update the list without any reading, and an index with any flaw is discarded and rebuilt.
 */
#include "store/session_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "store/session_list_index.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace varnix {
namespace {

using namespace std::chrono;
using varnix::testing::hintMsg;
using varnix::testing::msg;
using varnix::testing::ScopedEnv;
using varnix::testing::toolMsg;
using varnix::testing::TempDir;

class SessionListTest : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv xdg{"XDG_CONFIG_HOME", home.path().c_str()};

  // Stores one session through saveSession, with Updated given in milliseconds. The default folder
  // /projekt is what headers and folder searches see.
  Session saved(const std::string& id, const std::string& title, int64_t updatedMillis,
                std::vector<Message> messages = {}, const std::string& folder = "/projekt") {
    Session s;
    s.ID = id;
    s.Title = title;
    s.Folder = folder;
    s.Updated = SessionTime(milliseconds(updatedMillis));
    s.Messages = std::move(messages);
    EXPECT_TRUE(saveSession(s).has_value());
    return s;
  }

  static std::vector<std::string> ids(const std::vector<SessionInfo>& list) {
    std::vector<std::string> out;
    for (const SessionInfo& info : list) out.push_back(info.ID);
    return out;
  }
};

TEST_F(SessionListTest, NoFolderMeansNoSessions) { EXPECT_TRUE(listSessions().empty()); }

// Sorted by Updated descending: 3000, 2000, 1000. The chat session, saved without a folder, must
// give a header equal field by field to one built by hand.
TEST_F(SessionListTest, NewestFirstWithTheStoredHeader) {
  saved("1", "Alt", 1000);
  saved("3", "Neu", 3000);
  Session chat;
  chat.ID = "2";
  chat.Chat = true;
  chat.Title = "Plaudern";
  chat.Updated = SessionTime(milliseconds(2000));
  ASSERT_TRUE(saveSession(chat).has_value());

  const auto list = listSessions();
  EXPECT_EQ(ids(list), (std::vector<std::string>{"3", "2", "1"}));
  SessionInfo expected;
  expected.ID = "2";
  expected.Chat = true;
  expected.Title = "Plaudern";
  expected.Updated = 2000;
  EXPECT_EQ(list[1], expected);
  EXPECT_EQ(list[0].Folder, "/projekt");
  EXPECT_EQ(list[0].Updated, 3000);
}

// Only a regular file named with digits plus .json that parses is listed. Broken JSON, a
// non-numeric name, a .tmp leftover, another extension and a directory named 4.json are all passed
// over.
TEST_F(SessionListTest, OnlyReadableSessionFilesAreListed) {
  saved("1", "Gut", 1000);
  const auto dir = sessionDir();
  std::ofstream(dir / "2.json") << "{kaputt";
  std::ofstream(dir / "abc.json") << R"({"title":"falscher Name"})";
  std::ofstream(dir / "3.json.tmp") << R"({"title":"halb geschrieben"})";
  std::ofstream(dir / "notiz.txt") << "nichts";
  std::filesystem::create_directory(dir / "4.json");
  EXPECT_EQ(ids(listSessions()), (std::vector<std::string>{"1"}));
}

TEST_F(SessionListTest, UnchangedFilesComeFromTheCache) {
  saved("1", "Alpha", 1000);
  ASSERT_EQ(listSessions()[0].Title, "Alpha");

  // Same file, same size, same time: the listing must not read it again.
  const auto path = *sessionFile("1");
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::string text = varnix::testing::readFile(path);
  text.replace(text.find("Alpha"), 5, "Gamma");
  {
    // Opening for in and out without truncation overwrites in place. Alpha and Gamma have the same
    // length, so the size holds, and restoring the old times keeps the stamp as it was.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f << text;
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(listSessions()[0].Title, "Alpha");

  // A new modification time makes it read again.
  const timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  EXPECT_EQ(listSessions()[0].Title, "Gamma");
}

// After the second save and the time reset, size and modification time equal the first save's, yet
// the new title must show.
TEST_F(SessionListTest, ARenameWithinOneClockTickIsSeen) {
  saved("1", "Alpha", 1000);
  ASSERT_EQ(listSessions()[0].Title, "Alpha");
  const auto path = *sessionFile("1");
  struct stat first {};
  ASSERT_EQ(::stat(path.c_str(), &first), 0);
  // The same size and, as when both saves fall into one tick of the file clock, the same time.
  saved("1", "Omega", 1000);
  const timespec times[2] = {first.st_atim, first.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(listSessions()[0].Title, "Omega");
}

// The hard link keeps the inode alive through the unlink, so once it is linked back, inode, size
// and times all match the deleted entry. Gamma can show only if the listing in between dropped
// that entry from the cache.
TEST_F(SessionListTest, ADeletedSessionLeavesTheCache) {
  saved("1", "Alpha", 1000);
  ASSERT_EQ(listSessions()[0].Title, "Alpha");
  const auto path = *sessionFile("1");
  struct stat first {};
  ASSERT_EQ(::stat(path.c_str(), &first), 0);

  // Deleted, but the file itself lives on under another name.
  const auto kept = home.path() / "aufbewahrt.json";
  ASSERT_EQ(::link(path.c_str(), kept.c_str()), 0);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_TRUE(listSessions().empty());

  // Another session comes back in the same file: nothing the file system
  // tells apart from what the deleted one had, except its content.
  std::string text = varnix::testing::readFile(kept);
  text.replace(text.find("Alpha"), 5, "Gamma");
  {
    std::fstream f(kept, std::ios::in | std::ios::out | std::ios::binary);
    f << text;
  }
  const timespec times[2] = {first.st_atim, first.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, kept.c_str(), times, 0), 0);
  ASSERT_EQ(::link(kept.c_str(), path.c_str()), 0);
  const auto list = listSessions();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Title, "Gamma") << "the deleted session was still cached";
}

// The trimmed query matches titles, folder paths and user or assistant text, but not hints, tool
// output, system messages or thoughts, so session 3 drops out. Hits stay newest first. A message
// hit sets Match to the matching line alone, while a title or folder hit leaves Match empty.
TEST_F(SessionListTest, ASearchKeepsOnlySessionsWithAHit) {
  saved("1", "Kuchenrezept", 1000, {msg("user", "Wie backe ich Kuchen?")});
  saved("2", "Steuern", 2000,
        {msg("user", "Erste Zeile\nHilfe beim KUCHEN backen bitte"), msg("assistant", "Gern")});
  Message thinking = msg("assistant", "");
  thinking.Thought = "Kuchen";
  saved("3", "Urlaub", 3000,
        {hintMsg("Kuchen"), toolMsg("t1", "Kuchen"), msg("system", "Kuchen"), thinking});
  saved("4", "Garten", 4000, {}, "/home/ich/kuchenbude");

  const auto list = listSessions("  kUcHeN ");
  EXPECT_EQ(ids(list), (std::vector<std::string>{"4", "2", "1"}));
  EXPECT_EQ(list[0].Match, "");
  EXPECT_EQ(list[1].Match, "Hilfe beim KUCHEN backen bitte");
  // A title hit wins over the messages and shows no match text.
  EXPECT_EQ(list[2].Match, "");

  EXPECT_TRUE(listSessions("Zitronen").empty());
  // Without a query nothing is filtered and nothing matched.
  for (const SessionInfo& info : listSessions("   ")) EXPECT_EQ(info.Match, "");
  EXPECT_EQ(listSessions("   ").size(), 4u);
}

// The rewrite keeps the stamp, so a plain listing would still show Alpha. The search finds gamma
// only by reading the file, and the listing after it shows that this read replaced the cached
// header.
TEST_F(SessionListTest, ASearchRefreshesTheCache) {
  saved("1", "Alpha", 1000);
  ASSERT_EQ(listSessions().size(), 1u);
  const auto path = *sessionFile("1");
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::string text = varnix::testing::readFile(path);
  text.replace(text.find("Alpha"), 5, "Gamma");
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f << text;
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // The search reads every file and keeps what it read.
  EXPECT_EQ(listSessions("gamma").size(), 1u);
  EXPECT_EQ(listSessions()[0].Title, "Gamma");
}

// 150 sessions with Updated 1000 to 1149 must come back as IDs 1149 down to 1000, none lost or
// doubled when threads share the reading. i % 3 == 0 holds for 50 of them, and the broken
// 9999.json is skipped.
TEST_F(SessionListTest, ManyFilesAreReadTogetherAndNoneIsLost) {
  // Enough files for the reading to be shared among threads.
  constexpr int kCount = 150;
  for (int i = 0; i < kCount; ++i) {
    const std::string word = i % 3 == 0 ? "Drittel" : "Rest";
    saved(std::to_string(1000 + i), "Sitzung " + std::to_string(i), 1000 + i, {msg("user", "Wort " + word)});
  }
  std::ofstream(sessionDir() / "9999.json") << "{kaputt";

  const auto all = listSessions();
  ASSERT_EQ(all.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(all[i].ID, std::to_string(1000 + kCount - 1 - i));

  const auto thirds = listSessions("drittel");
  ASSERT_EQ(thirds.size(), static_cast<size_t>(kCount / 3));
  for (const SessionInfo& info : thirds) {
    EXPECT_EQ((std::stoi(info.ID) - 1000) % 3, 0) << info.ID;
    EXPECT_EQ(info.Match, "Wort Drittel");
  }
}

// What a new process sees: the list's state belongs to one data folder, so a
// listing in another one drops it, and the next one here starts from the index file.
void listAsANewProcess() {
  TempDir other;
  ScopedEnv away{"XDG_CONFIG_HOME", other.path().c_str()};
  listSessions();
}

// Writes new bytes into the file itself, keeping its size and times.
void rewriteInPlace(const std::filesystem::path& path, const std::string& from, const std::string& to) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::string text = varnix::testing::readFile(path);
  // from must occur in the file, and to must have the same length for the size to stay, since the
  // stream overwrites without truncating.
  text.replace(text.find(from), from.size(), to);
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f << text;
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The first listing wrote the index, and the fresh state takes the unchanged stamp from it, so the
// in-place change to Gamma stays unseen.
TEST_F(SessionListTest, ANewProcessTakesUnchangedSessionsFromTheIndex) {
  saved("1", "Alpha", 1000);
  ASSERT_EQ(listSessions()[0].Title, "Alpha");
  ASSERT_TRUE(readSessionIndex(sessionIndexFile()).has_value());
  rewriteInPlace(*sessionFile("1"), "Alpha", "Gamma");
  listAsANewProcess();
  EXPECT_EQ(listSessions()[0].Title, "Alpha") << "the file was read although the index knew it";
}

TEST_F(SessionListTest, SessionsChangedWhileNoProcessLookedAreReadAgain) {
  for (int i = 1; i <= 4; ++i) saved(std::to_string(i), "Alt " + std::to_string(i), 1000 + i);
  ASSERT_EQ(listSessions().size(), 4u);
  listAsANewProcess();

  const auto dir = sessionDir();
  // 1: rewritten in place, with a later time.
  rewriteInPlace(dir / "1.json", "Alt 1", "Neu 1");
  // UTIME_OMIT leaves the access time alone. The modification time is set five seconds past now,
  // so it differs from the stored one.
  const timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "1.json").c_str(), later, 0), 0);
  // 2: replaced by another file of the same size and time.
  {
    struct stat st {};
    ASSERT_EQ(::stat((dir / "2.json").c_str(), &st), 0);
    std::string text = varnix::testing::readFile(dir / "2.json");
    text.replace(text.find("Alt 2"), 5, "Neu 2");
    std::ofstream(dir / "ersatz") << text;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "ersatz").c_str(), times, 0), 0);
    // 2.json now has another inode while its size and modification time match the indexed ones, so
    // only the inode reveals the change.
    std::filesystem::rename(dir / "ersatz", dir / "2.json");
  }
  // 3: gone; 4: broken; 5: new.
  std::filesystem::remove(dir / "3.json");
  std::ofstream(dir / "4.json", std::ios::trunc) << "{kaputt";
  std::filesystem::copy_file(dir / "1.json", dir / "5.json");

  // 1 and 2 are read again, 3 is gone, 4 is hidden as unreadable, and 5, a copy of 1, is read as
  // new. Sorting by ID makes the check independent of the listed order.
  const auto list = listSessions();
  std::vector<std::pair<std::string, std::string>> shown;
  for (const SessionInfo& info : list) shown.emplace_back(info.ID, info.Title);
  const std::vector<std::pair<std::string, std::string>> expected = {{"1", "Neu 1"}, {"2", "Neu 2"}, {"5", "Neu 1"}};
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, expected);
  // The index was brought up to date too.
  auto index = readSessionIndex(sessionIndexFile());
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->size(), 4u) << "the broken file is kept as unreadable, the deleted one not at all";
  EXPECT_FALSE(index->at("4").info.has_value());
}

TEST_F(SessionListTest, AnIndexThatCannotBeTrustedIsRebuilt) {
  saved("1", "Alpha", 1000);
  ASSERT_EQ(listSessions().size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(sessionFile("1")->c_str(), &st), 0);
  // An entry that matches the file on disk but claims another title.
  const SessionFileStamp stamp = stampOfFile(st);
  // An index entry is an array of ID, inode, size, modification nanoseconds, a flag, folder,
  // another flag, title and updated time. This one matches the file on disk but names Falsch, so
  // seeing Alpha proves the index was not used.
  const std::string lying = "[\"1\"," + std::to_string(stamp.inode) + "," + std::to_string(stamp.size) + "," +
                            std::to_string(stamp.modifiedNanos) + ",true,\"/projekt\",false,\"Falsch\",1000]";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not JSON", "{kaputt"},
      {"another version", R"({"version":99,"sessions":[)" + lying + "]}"},
      {"one entry of another shape", R"({"version":1,"sessions":[)" + lying + R"(,["2",1,2]]})"},
      {"a readable entry without its header", R"({"version":1,"sessions":[["1",1,2,3,true]]})"},
      {"no list", R"({"version":1})"},
  };
  // For each flawed index, the state is reset, the listing must read Alpha from the file, and a
  // rebuilt index must be left behind.
  for (const auto& [what, text] : cases) {
    std::ofstream(sessionIndexFile(), std::ios::trunc) << text;
    listAsANewProcess();
    const auto list = listSessions();
    ASSERT_EQ(list.size(), 1u) << what;
    EXPECT_EQ(list[0].Title, "Alpha") << what;
    auto rebuilt = readSessionIndex(sessionIndexFile());
    ASSERT_TRUE(rebuilt.has_value()) << what;
    EXPECT_EQ(rebuilt->at("1").info->Title, "Alpha") << what;
  }
  // The same entry in a good file is believed: the cases above failed for their flaws alone.
  std::ofstream(sessionIndexFile(), std::ios::trunc) << R"({"version":1,"sessions":[)" + lying + "]}";
  listAsANewProcess();
  EXPECT_EQ(listSessions()[0].Title, "Falsch");
}

// The whole folder is swapped for a new one holding a session written with encodeSession,
// bypassing saveSession. The listing must drop 1 and read 2 from disk.
TEST_F(SessionListTest, AFolderReplacedAsAWholeIsReadAgain) {
  saved("1", "Alpha", 1000);
  ASSERT_EQ(listSessions().size(), 1u);
  const auto dir = sessionDir();
  std::filesystem::rename(dir, home.path() / "alt");
  std::filesystem::create_directories(dir);
  Session other;
  other.ID = "2";
  other.Title = "Beta";
  other.Updated = SessionTime(milliseconds(2000));
  std::ofstream(dir / "2.json") << encodeSession(other);
  EXPECT_EQ(ids(listSessions()), (std::vector<std::string>{"2"}));
}

// After this process saves 1 as Omega and deletes 2, the file is altered behind its back. Omega
// with Updated 3000 and no 2 shows that neither change was learned by reading.
TEST_F(SessionListTest, ThisProcessesSavesAndDeletesNeedNoReading) {
  saved("1", "Alpha", 1000);
  saved("2", "Beta", 2000);
  ASSERT_EQ(listSessions().size(), 2u);
  saved("1", "Omega", 3000);
  // Bytes the save did not write: a listing that read the file would show them.
  rewriteInPlace(*sessionFile("1"), "Omega", "Gamma");
  ASSERT_TRUE(deleteSession("2").has_value());
  const auto list = listSessions();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Title, "Omega");
  EXPECT_EQ(list[0].Updated, 3000);
}

// toJson writes all eleven keys in a fixed order, including empty strings and false flags.
TEST(SessionInfoTest, JsonHasEveryKeyInOrder) {
  SessionInfo info;
  info.ID = "1";
  info.Updated = 5;
  info.Busy = true;
  EXPECT_EQ(toJson(info).dump(),
            R"({"id":"1","folder":"","chat":false,"title":"","updated":5,"busy":true,"waiting":false,)"
            R"("match":"","project":"","pinned":false,"archived":false})");
}

Session withContent(std::string content, std::string role = "user") {
  Session s;
  s.Title = "Titel";
  s.Folder = "/ordner";
  s.Messages.push_back(msg(std::move(role), std::move(content)));
  return s;
}

// A line of `size` bytes of digits with "TREFFER" at `at`.
std::string lineWithHit(size_t size, size_t at) {
  std::string line;
  for (size_t i = 0; i < size; ++i) line += static_cast<char>('0' + i % 10);
  line.replace(at, 7, "TREFFER");
  return line;
}

TEST(FindInSessionTest, TheMatchShowsTheBytesAroundTheHit) {
  struct Case {
    size_t size, at, from, to;
  };
  // The snippet runs from 30 bytes before the hit to 60 bytes after its start, clamped to the
  // line. A hit at 100 gives 70 to 160, at 10 gives 0 to 70, at 180 gives 150 to 200, and a
  // 40-byte line comes back whole. Neighbouring lines are never included.
  for (const Case& c : std::vector<Case>{{200, 10, 0, 70}, {200, 100, 70, 160}, {200, 180, 150, 200}, {40, 0, 0, 40}}) {
    const std::string line = lineWithHit(c.size, c.at);
    auto match = findInSession(withContent("davor\n" + line + "\ndanach", "assistant"), "treffer");
    ASSERT_TRUE(match.has_value()) << c.at;
    EXPECT_EQ(*match, line.substr(c.from, c.to - c.from)) << c.at;
  }
}

TEST(FindInSessionTest, CharactersCutAtTheEdgesAreDropped) {
  // "ä" is two bytes; the cut 30 bytes before the hit falls between them.
  const std::string line = "x" + std::string("ä") + std::string(29, 'y') + "Treffer";
  auto match = findInSession(withContent(line), "treffer");
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(*match, std::string(29, 'y') + "Treffer");
}

TEST(FindInSessionTest, WhenLowerCaseChangesTheLengthTheLineIsCut) {
  // "İ" (2 bytes) becomes "i̇" (3 bytes) in lower case.
  const std::string line = "İ" + std::string(100, 'a') + "Treffer";
  auto match = findInSession(withContent(line), "treffer");
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(*match, "İ" + std::string(78, 'a') + "…");
}

// No hit anywhere gives no value. A hit in the title or the folder, in any case, gives an empty
// string instead.
TEST(FindInSessionTest, NoHitAnywhere) {
  EXPECT_FALSE(findInSession(withContent("nichts hier"), "treffer").has_value());
  EXPECT_EQ(findInSession(withContent("nichts"), "titel"), std::string());
  EXPECT_EQ(findInSession(withContent("nichts"), "ORDNER"), std::string());
}

}  // namespace
}  // namespace varnix
