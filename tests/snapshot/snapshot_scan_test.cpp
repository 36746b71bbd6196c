/*
 * Tests scanProject through the fixture. Each test lays files out in the temporary project with
 * put, then calls scan, passing the earlier snapshot on a rescan. It checks the recorded paths,
 * their content state, the counts, and which contents reached the blob keeper. A rescan takes
 * unchanged files from the previous snapshot instead of reading them, and settleClock before the
 * first scan lets that happen. The failure cases call scanProject directly so that its error can
 * be inspected.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "snapshot_fixture.h"

namespace varnix {
namespace {

using Strings = std::vector<std::string>;
using varnix::testing::TempDir;

class SnapshotScan : public testing::SnapshotFixture {};

TEST_F(SnapshotScan, RecordsTheFilesInByteOrderWithTheirContent) {
  // Byte order of the whole paths: "a.txt" ('.') before "a/" ('/') before "a0".
  for (const char* f : {"b", "a.txt", "a/z", "a/m/x", "a0", "B", "a/m.txt", "a-b"}) put(f, std::string("<") + f + ">");
  const Snapshot s = scan();
  // "B" (0x42) comes before every lowercase name, and "a-b" ('-' 0x2D) comes before "a.txt" ('.'
  // 0x2E). Next come "a/..." ('/' 0x2F) and then "a0" ('0' 0x30). So the order follows whole
  // paths, not folder by folder.
  EXPECT_EQ(paths(s), (Strings{"B", "a-b", "a.txt", "a/m.txt", "a/m/x", "a/z", "a0", "b"}));
  EXPECT_TRUE(std::is_sorted(s.files.begin(), s.files.end(),
                             [](const SnapshotFile& x, const SnapshotFile& y) { return x.path < y.path; }));
  for (const SnapshotFile& f : s.files) {
    EXPECT_EQ(f.content, SnapshotContent::Kept) << f.path;
    EXPECT_EQ(blob(f.hash), "<" + f.path + ">");
    // Each content is the path wrapped in "<" and ">", so its size is the path length plus 2; for
    // example "a-b" gives 5 bytes.
    EXPECT_EQ(f.size, static_cast<int64_t>(f.path.size() + 2));
  }
  EXPECT_EQ(s.counts.files, 8u);
  // With no previous snapshot nothing can be reused, so every recorded file is read.
  EXPECT_EQ(s.counts.read, 8u);
}

// Enough folders that they are listed ahead on other threads, well past the
// number held ready at once; the order and the choice stay the walk's.
TEST_F(SnapshotScan, ManyFoldersComeOutInByteOrder) {
  put(".gitignore", "skip*/\n");
  Strings want;
  for (int a = 0; a < 12; ++a) {
    for (int b = 0; b < 12; ++b) {
      for (const char* f : {"x.c", "y.h"}) {
        const std::string path = "d" + std::to_string(a) + "/e" + std::to_string(b) + "/" + f;
        put(path, path);
        want.push_back(path);
      }
      put("d" + std::to_string(a) + "/skip" + std::to_string(b) + "/z.c", "weg");
    }
  }
  want.push_back(".gitignore");
  std::sort(want.begin(), want.end());
  const Snapshot first = scan();
  EXPECT_EQ(paths(first), want);
  // One root, 12 dN folders and 144 eN folders; the 144 ignored skipN folders are not counted.
  EXPECT_EQ(first.counts.folders, 1u + 12u + 12u * 12u);
  // A rescan with the first snapshot must give the same list.
  EXPECT_EQ(paths(scan(first)), want);
}

TEST_F(SnapshotScan, LeavesOutDependencyFoldersIgnoredFilesAndHalfWrittenOnes) {
  put(".gitignore", "*.log\n/dist/\nsub/gen/\n");
  put("sub/.gitignore", "!keep.log\nlocal.txt\n");
  put(".git/info/exclude", "*.tmp\n");
  options.morePatterns = {"secrets/", "*.bak"};
  for (const char* f : {"main.c", "a.log", "sub/keep.log", "sub/other.log", "sub/local.txt", "sub/gen/x.c",
                        "dist/app.js", "src/dist/kept.js", "scratch.tmp", "old.bak", "secrets/key", "node_modules/m/i.js",
                        "build/out.o", "x/target/t", ".venv/bin/py", ".git/HEAD", "Build/kept.c",
                        ".main.c.varnix-0123456789ab"}) {
    put(f, "x");
  }
  // "/dist/" holds only at the top, so src/dist/kept.js stays. The "!keep.log" in sub takes back
  // sub/keep.log from the top-level "*.log". "*.tmp" comes from .git/info/exclude, and
  // morePatterns adds "secrets/" and "*.bak". node_modules, build, target, .venv and .git are left
  // out by name alone. "Build" differs in case and stays, and the ".varnix-" file is not recorded.
  EXPECT_EQ(paths(scan()), (Strings{".gitignore", "Build/kept.c", "main.c", "src/dist/kept.js", "sub/.gitignore",
                                    "sub/keep.log"}));
}

// A link leading out, a link to an outside folder, a FIFO without a writer
// and a socket: none is followed, opened or recorded, and the scan does not wait.
TEST_F(SnapshotScan, NeverFollowsLinksNorOpensSpecialFiles) {
  TempDir outside;
  std::ofstream(outside / "secret.txt") << "geheim";
  std::filesystem::create_directories(outside / "dir");
  std::ofstream(outside / "dir" / "inner.txt") << "geheim auch";
  put("real.txt", "inhalt");
  std::filesystem::create_symlink(outside / "secret.txt", project / "to-secret");
  std::filesystem::create_symlink("../" + outside.path().filename().string() + "/secret.txt", project / "relative-out");
  std::filesystem::create_directory_symlink(outside / "dir", project / "to-dir");
  std::filesystem::create_symlink("real.txt", project / "inside-link");
  // A FIFO without a writer would block a plain open for reading, so a scan that opened it would
  // hang here.
  ASSERT_EQ(::mkfifo((project / "pipe").c_str(), 0644), 0);
  std::filesystem::create_directories(project / "sub");
  // A FIFO named .gitignore checks that an ignore file of a special type is not opened either.
  ASSERT_EQ(::mkfifo((project / "sub" / ".gitignore").c_str(), 0644), 0);

  const Snapshot s = scan();
  EXPECT_EQ(paths(s), (Strings{"real.txt"}));
  // Only real.txt was read; inside-link points inside the project, yet as a link it is neither
  // recorded nor followed.
  EXPECT_EQ(handed, (Strings{"inhalt"}));
  // Nobody holds the FIFO open for reading: a writer finds no reader.
  const int w = ::open((project / "pipe").c_str(), O_WRONLY | O_NONBLOCK);
  // A nonblocking write-only open fails with ENXIO when no process holds the FIFO open for
  // reading.
  EXPECT_EQ(w, -1);
  EXPECT_EQ(errno, ENXIO);
  if (w >= 0) ::close(w);
}

// A link swapped in for a folder or a file between two scans is not followed either.
TEST_F(SnapshotScan, ALinkSwappedInLaterIsNotFollowed) {
  TempDir outside;
  std::ofstream(outside / "secret.txt") << "geheim";
  put("dir/a.txt", "a");
  put("file.txt", "f");
  const Snapshot first = scan();
  std::filesystem::remove_all(project / "dir");
  std::filesystem::remove(project / "file.txt");
  // The first snapshot still lists dir/a.txt and file.txt, so the rescan must check each entry's
  // type again rather than trust the old record.
  std::filesystem::create_directory_symlink(outside.path(), project / "dir");
  std::filesystem::create_symlink(outside / "secret.txt", project / "file.txt");
  const Snapshot second = scan(first);
  EXPECT_EQ(paths(first), (Strings{"dir/a.txt", "file.txt"}));
  EXPECT_TRUE(second.files.empty());
  EXPECT_TRUE(handed.empty());
}

TEST_F(SnapshotScan, RescanReadsOnlyWhatChanged) {
  for (int i = 0; i < 40; ++i) put("src/f" + std::to_string(i) + ".c", "int f" + std::to_string(i) + ";");
  put("gone.c", "weg");
  put("moved.c", "wandert");
  // Stamps must be older than the scan's start for the rescan to trust them.
  settleClock();
  const Snapshot first = scan();
  // 40 files in src plus gone.c and moved.c.
  ASSERT_EQ(first.counts.read, 42u);
  const Snapshot unchanged = scan(first);
  EXPECT_EQ(unchanged.counts.read, 0u);
  EXPECT_EQ(unchanged.files, first.files);

  put("src/f1.c", "int f1; int more;");  // another size
  // Same size as before, so only the changed stamps can reveal this edit.
  put("src/f2.c", "int f9;");             // the same size
  put("new.c", "neu");
  std::filesystem::remove(project / "gone.c");
  std::filesystem::rename(project / "moved.c", project / "moved2.c");
  const Snapshot changed = scan(unchanged);
  // f1.c, f2.c, new.c and moved2.c: a renamed file is a new path and is read again. gone.c just
  // drops out, so the count stays 42 (42 - 1 + 1).
  EXPECT_EQ(changed.counts.read, 4u);
  Strings read = handed;
  std::sort(read.begin(), read.end());
  EXPECT_EQ(read, (Strings{"int f1; int more;", "int f9;", "neu", "wandert"}));
  EXPECT_EQ(changed.counts.files, 42u);
}

// A file stamped at or after a scan began may be written again within the
// same clock tick without any stamp changing: it is read again next time.
TEST_F(SnapshotScan, AFileStampedAfterTheScanBeganIsReadAgain) {
  put("old.c", "alt");
  put("fresh.c", "neu");
  settleClock();
  // A stamp in the future stays ahead of every scan.
  const timespec future[2] = {{::time(nullptr) + 3600, 0}, {::time(nullptr) + 3600, 0}};
  // fresh.c gets an access and modification time an hour ahead, which is later than when any scan
  // begins.
  ASSERT_EQ(::utimensat(AT_FDCWD, (project / "fresh.c").c_str(), future, 0), 0);
  const Snapshot first = scan();
  const Snapshot second = scan(first);
  // Each scan clears handed, so this shows only the second scan's reads: old.c was reused, and
  // fresh.c was read again.
  EXPECT_EQ(handed, (Strings{"neu"}));
  EXPECT_EQ(second.counts.read, 1u);
}

TEST_F(SnapshotScan, LargeFilesAreRecordedWithoutContent) {
  // A limit of 10 keeps a file of exactly 10 bytes, and 11 bytes is too large.
  options.contentLimit = 10;
  put("small.txt", "0123456789");
  put("large.txt", "0123456789A");
  const Snapshot s = scan();
  ASSERT_EQ(paths(s), (Strings{"large.txt", "small.txt"}));
  // "large.txt" sorts before "small.txt", so index 0 is the large file.
  EXPECT_EQ(s.files[0].content, SnapshotContent::TooLarge);
  EXPECT_EQ(s.files[0].hash, "");
  EXPECT_EQ(s.files[0].size, 11);
  EXPECT_EQ(s.files[1].content, SnapshotContent::Kept);
  EXPECT_EQ(handed, (Strings{"0123456789"}));
}

TEST_F(SnapshotScan, AnUnreadableFileIsRecordedWithoutContent) {
  // Permissions do not stop root, so the file would be read.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  put("locked.txt", "zu");
  // With no permissions the open fails, yet the file is still listed.
  std::filesystem::permissions(project / "locked.txt", std::filesystem::perms::none);
  const Snapshot s = scan();
  ASSERT_EQ(paths(s), (Strings{"locked.txt"}));
  EXPECT_EQ(s.files[0].content, SnapshotContent::Unreadable);
  EXPECT_TRUE(handed.empty());
}

TEST_F(SnapshotScan, FailsForTooManyFilesACancelAndABlobThatCannotBeKept) {
  for (int i = 0; i < 5; ++i) put("f" + std::to_string(i), "x");
  options.maxFiles = 4;
  auto tooMany = scanProject(project.path(), Snapshot(), options, keeper(), Context());
  ASSERT_FALSE(tooMany);
  // Five files against a limit of 4 fail with this message, and no snapshot is returned.
  EXPECT_EQ(tooMany.error().text(), "Das Projekt hat mehr als 4 Dateien");

  options.maxFiles = 100;
  put("sub/x", "x");
  const Context cancelled = Context().withCancel();
  // The context is cancelled before the scan starts.
  cancelled.cancel();
  auto stopped = scanProject(project.path(), Snapshot(), options, keeper(), cancelled);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is(ErrorKind::Cancelled));

  // A keeper that fails makes the scan fail with the keeper's own error text.
  auto full = scanProject(project.path(), Snapshot(), options,
                          [](std::string_view) -> Result<std::string> { return fail("Datenträger voll"); }, Context());
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text(), "Datenträger voll");

  // A project folder that does not exist makes the scan fail.
  auto missing = scanProject(project / "nicht-da", Snapshot(), options, keeper(), Context());
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace varnix
