/*
 * Tests writeAtomic, which puts content at a path by way of a temporary file named path plus
 * ".tmp" and a rename. The tests cover created folders and their modes, anything planted at the
 * temporary name (it must never be followed or reused), and concurrent writers watched by a
 * reader, which must never see a mixed file. They also cover how failed renames are retried. The
 * BlockedRename fixture swaps in a rename hook through detail::setRenameForTest and clears it in
 * TearDown, so later tests get the real rename again.
 */
#include "base/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace varnix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using varnix::testing::readFile;
using varnix::testing::TempDir;

// Returns only the permission bits of p. The stat result is not checked, so a missing path yields
// 0 from the zeroed struct.
mode_t modeOf(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// The second write checks that content is replaced. Both missing folders a and b must be created
// owner-only (0700), the file must be 0600, and no temporary file may remain.
TEST(WriteAtomic, CreatesFoldersOwnerOnlyAndReplacesContent) {
  TempDir dir;
  const auto target = dir / "a" / "b" / "config.json";
  ASSERT_TRUE(writeAtomic(target, "eins").has_value());
  ASSERT_TRUE(writeAtomic(target, "zwei").has_value());
  EXPECT_EQ(readFile(target), "zwei");
  EXPECT_EQ(modeOf(target), 0600u);
  EXPECT_EQ(modeOf(dir / "a"), 0700u);
  EXPECT_EQ(modeOf(dir / "a" / "b"), 0700u);
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".tmp"));
}

// Whatever someone put at the temporary name is neither followed nor reused.
TEST(WriteAtomic, PlantedTemporaryNameIsNeverWrittenThrough) {
  TempDir dir;
  const auto target = dir / "daten" / "config.json";
  const auto tmp = target.string() + ".tmp";
  const auto outside = dir / "fremd.txt";
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"link", [&] { std::filesystem::create_symlink(outside, tmp); }},
      {"dangling link", [&] { std::filesystem::create_symlink(dir / "neu-draussen.txt", tmp); }},
      // A second name of the outside file: writing into it would change that file.
      {"hard link", [&] { std::filesystem::create_hard_link(outside, tmp); }},
      {"stale file", [&] {
         std::ofstream(tmp) << "alt";
         std::filesystem::permissions(tmp, std::filesystem::perms(0666));
       }},
  };
  // Each case starts from a fresh daten folder and a rewritten outside file, so leftovers from one
  // case cannot hide a fault in the next.
  for (const Case& c : cases) {
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(outside) << "fremd";
    c.plant();
    ASSERT_TRUE(writeAtomic(target, c.name)) << c.name;
    EXPECT_EQ(readFile(target), c.name);
    EXPECT_EQ(modeOf(target), 0600u) << c.name;
    EXPECT_EQ(readFile(outside), "fremd") << c.name;
    // The dangling link points at this name, so its existence would mean the write went through
    // the link.
    EXPECT_FALSE(std::filesystem::exists(dir / "neu-draussen.txt")) << c.name;
    // symlink_status inspects the temporary name itself, so a leftover link is caught even when it
    // dangles.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp))) << c.name;
    std::filesystem::remove_all(dir / "daten");
  }

  // A folder there is not removed: the write fails and keeps it.
  std::filesystem::create_directories(std::filesystem::path(tmp) / "inhalt");
  EXPECT_FALSE(writeAtomic(target, "x"));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(tmp) / "inhalt"));
}

// datei is written as a regular file first, so treating it as a folder for kind.json must fail
// with a text naming that reason.
TEST(WriteAtomic, FailsWhenAParentIsAFile) {
  TempDir dir;
  ASSERT_TRUE(writeAtomic(dir / "datei", "x").has_value());
  auto result = writeAtomic(dir / "datei" / "kind.json", "y");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().text().find("ist kein Ordner"), std::string::npos) << result.error().text();
}

TEST(WriteAtomic, ConcurrentWritersNeverLeaveATornFile) {
  TempDir dir;
  const auto target = dir / "geteilt.json";
  // Each writer writes a large, self-describing content; a torn or mixed file would not match any.
  auto contentOf = [](int writer, int round) {
    // The length encodes writer and round. For example, writer 2 in round 5 writes 202005 copies
    // of 'c'.
    return std::string(200000 + writer * 1000 + round, static_cast<char>('a' + writer));
  };
  std::atomic<bool> stop{false};
  std::atomic<int> badReads{0};
  std::thread reader([&] {
    while (!stop) {
      const std::string got = readFile(target);
      // Empty reads are skipped, because there is nothing to check before the first write
      // completes.
      if (got.empty()) continue;
      const char c = got.front();
      // Any second character means bytes from two writers were mixed.
      if (got.find_first_not_of(c) != std::string::npos) ++badReads;
      const size_t writer = static_cast<size_t>(c - 'a');
      // Rounds run 0 to 19, so a whole file from writer w has a length from 200000+w*1000 to 19
      // more. Anything outside that range is torn.
      if (got.size() < 200000 + writer * 1000 || got.size() >= 200000 + writer * 1000 + 20) ++badReads;
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 6; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 0; round < 20; ++round) {
        if (!writeAtomic(target, contentOf(w, round))) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  // stop is set only after every writer has joined, so the reader overlaps all 120 writes.
  stop = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(badReads, 0);
  const std::string last = readFile(target);
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.find_first_not_of(last.front()), std::string::npos);
}

// Its hooks run on whatever thread calls writeAtomic, which is why attempts is atomic.
class BlockedRename : public ::testing::Test {
 protected:
  void TearDown() override { detail::setRenameForTest(nullptr); }

  // Renames fail as if another program held the file, until `until`.
  void blockFor(Clock::duration d, int err = EACCES) {
    const auto until = Clock::now() + d;
    // Until the deadline, each attempt is counted and answered with err without renaming. After
    // the deadline the hook renames for real and returns 0 or errno.
    detail::setRenameForTest([until, err, this](const char* from, const char* to) {
      ++attempts;
      if (Clock::now() < until) return err;
      return std::rename(from, to) == 0 ? 0 : errno;
    });
  }

  std::atomic<int> attempts{0};
  TempDir dir;
};

TEST_F(BlockedRename, SucceedsOnALaterAttempt) {
  // Renames are blocked for 100ms, and more than one attempt but at most 12 must get past that.
  blockFor(100ms);
  const auto target = dir / "x.json";
  ASSERT_TRUE(writeAtomic(target, "inhalt").has_value());
  EXPECT_EQ(readFile(target), "inhalt");
  EXPECT_GT(attempts, 1);
  EXPECT_LE(attempts, 12);
}

TEST_F(BlockedRename, GivesUpAfterTwelveAttemptsAndKeepsTheTemporaryFile) {
  // A 10s block outlasts every retry. Exactly 12 attempts, spread over at least 300ms but less
  // than 3s, end in the EACCES text, and the temporary file stays while the target never appears.
  blockFor(10s);
  const auto target = dir / "x.json";
  const auto start = Clock::now();
  auto result = writeAtomic(target, "inhalt");
  const auto took = Clock::now() - start;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(attempts, 12);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  EXPECT_NE(result.error().text().find("Zugriff verweigert"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(target.string() + ".tmp"));
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(BlockedRename, OtherFailuresReturnAtOnce) {
  // ENOSPC is not retried like a held file, so only one attempt is made.
  blockFor(10s, ENOSPC);
  auto result = writeAtomic(dir / "x.json", "inhalt");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(attempts, 1);
  EXPECT_NE(result.error().text().find("kein Speicherplatz"), std::string::npos);
}

// A long write of one file (a big session) must not hold up another (the settings).
TEST_F(BlockedRename, WritersOfDifferentFilesDoNotWaitForEachOther) {
  std::mutex mu;
  std::condition_variable cv;
  bool held = false;
  bool release = false;
  // Only the rename onto sitzung.json is parked until release. If one lock were shared across all
  // files, config.json would wait behind it.
  detail::setRenameForTest([&](const char* from, const char* to) {
    if (std::string_view(to).ends_with("sitzung.json")) {
      std::unique_lock lock(mu);
      held = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    return std::rename(from, to) == 0 ? 0 : errno;
  });
  auto slow = std::async(std::launch::async, [&] { return writeAtomic(dir / "sitzung.json", "lang"); });
  {
    std::unique_lock lock(mu);
    // The second writer starts only once the slow one is inside its rename, so the two really
    // overlap.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return held; }));
  }
  auto other = std::async(std::launch::async, [&] { return writeAtomic(dir / "config.json", "kurz"); });
  // release is set after this check whatever its outcome, so even a failing run lets the slow
  // writer finish and both futures join.
  const bool otherDone = other.wait_for(5s) == std::future_status::ready;
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(otherDone) << "the second file waited for the first";
  EXPECT_TRUE(slow.get());
  EXPECT_TRUE(other.get());
  EXPECT_EQ(readFile(dir / "config.json"), "kurz");
  EXPECT_EQ(readFile(dir / "sitzung.json"), "lang");
}

}  // namespace
}  // namespace varnix
