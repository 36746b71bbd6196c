/*
 * Tests walk. walk calls a visitor with each regular file's full path and name below a start, in
 * depth-first byte order of names. It leaves out tool folders, links and special files, and it
 * stops when the visitor returns false. The helper walked reduces each run to paths relative to
 * the start, so each test compares one vector against a scratch tree that Project fills through
 * put.
 */
#include "search/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "project.h"

namespace varnix {
namespace {

using testing::Project;

// The start's string is cut off each path, so root/a/z comes back as "/a/z" and a start that is
// itself a file comes back as "". The default SIZE_MAX means the visitor never asks to stop.
std::vector<std::string> walked(const std::filesystem::path& start, size_t stopAfter = SIZE_MAX) {
  std::vector<std::string> out;
  walk(start, [&](std::string_view path, std::string_view name) {
    // Checks that the path and the name agree: the path must end in a slash followed by the name.
    EXPECT_TRUE(path.ends_with("/" + std::string(name))) << path;
    out.push_back(std::string(path.substr(start.string().size())));
    // With stopAfter 3, the third call evaluates 3 < 3 and returns false, which asks walk to stop.
    return out.size() < stopAfter;
  });
  return out;
}

TEST(Walk, DepthFirstInByteOrderOfNames) {
  Project p;
  // Byte order: "B" < "a" < "a.txt" < "a0" < "b"; "a/" is entered where "a" sorts.
  for (const char* f : {"b", "a.txt", "a/z", "a/m/x", "a0", "B", "a/m.txt"}) p.put(f, "x");
  // Folder "a" is entered where the name "a" sorts, so its whole subtree comes before "a.txt".
  // Inside it, folder "m" comes before "m.txt" because "m" is a prefix of "m.txt".
  EXPECT_EQ(walked(p.root()), (std::vector<std::string>{"/B", "/a/m/x", "/a/m.txt", "/a/z", "/a.txt", "/a0", "/b"}));
}

TEST(Walk, SkipsToolFoldersByExactNameButNotTheStart) {
  Project p;
  for (const char* f : {".git/config", "node_modules/x/index.js", ".venv/a", "venv/a", "__pycache__/a.pyc", ".next/a",
                        ".idea/a", ".vs/a", "src/node_modules/b.js", "Node_Modules/kept.js", ".github/kept.yml",
                        "node_modules.txt"}) {
    p.put(f, "x");
  }
  // Only exact lower-case names are skipped, at any depth, as "src/node_modules" shows.
  // "Node_Modules", ".github" and "node_modules.txt" stay.
  EXPECT_EQ(walked(p.root()), (std::vector<std::string>{"/.github/kept.yml", "/Node_Modules/kept.js", "/node_modules.txt"}));
  // Walked from inside, a skipped folder is walked like any other.
  EXPECT_EQ(walked(p.root() / "node_modules"), (std::vector<std::string>{"/x/index.js"}));
}

TEST(Walk, LinksAndSpecialFilesAreLeftOut) {
  Project p;
  p.put("real/a.txt", "x");
  std::filesystem::create_directory_symlink(p.root() / "real", p.root() / "linked");
  std::filesystem::create_symlink(p.root() / "real/a.txt", p.root() / "b.txt");
  ASSERT_EQ(::mkfifo((p.root() / "fifo").c_str(), 0600), 0);
  // Neither the link to a folder, the link to a file nor the FIFO is reported.
  EXPECT_EQ(walked(p.root()), (std::vector<std::string>{"/real/a.txt"}));
}

TEST(Walk, FileStartMissingStartAndUnreadableFolder) {
  Project p;
  p.put("dir/a.txt", "x");
  p.put("dir/closed/secret.txt", "x");
  EXPECT_EQ(walked(p.root() / "dir/a.txt"), (std::vector<std::string>{""}));
  EXPECT_TRUE(walked(p.root() / "missing").empty());
  std::filesystem::permissions(p.root() / "dir/closed", std::filesystem::perms::none);
  // The folder's permissions give no rights, but a process may still read it, for example when run
  // as root, so the check below runs only when access is really refused.
  const bool readable = ::access((p.root() / "dir/closed").c_str(), R_OK) == 0;  // true when run as root
  const std::vector<std::string> files = walked(p.root());
  // Restored right after the walk and before the check, so a failing expectation cannot leave the
  // folder closed.
  std::filesystem::permissions(p.root() / "dir/closed", std::filesystem::perms::owner_all);
  if (!readable) {
    EXPECT_EQ(files, (std::vector<std::string>{"/dir/a.txt"}));
  }
}

TEST(Walk, VisitorStopsTheWalk) {
  Project p;
  for (int i = 0; i < 50; ++i) p.put("d" + std::to_string(i % 5) + "/f" + std::to_string(i), "x");
  // Exactly 3 means walk makes no further visitor calls after the false.
  EXPECT_EQ(walked(p.root(), 3).size(), 3u);
}

TEST(Walk, LargeTreeMatchesASequentialWalk) {
  // Enough folders that listing runs ahead on other threads.
  Project p;
  std::vector<std::string> expected;
  for (int a = 0; a < 12; ++a) {
    for (int b = 0; b < 12; ++b) {
      for (int f = 0; f < 3; ++f) {
        const std::string rel = "/d" + std::to_string(a) + "/e" + std::to_string(b) + "/f" + std::to_string(f);
        p.put(rel.substr(1), "x");
        expected.push_back(rel);
      }
    }
  }
  // '/' sorts below every digit, so "/d1/..." precedes "/d10/..." just as the name "d1" precedes
  // "d10". That is why sorting the 12 × 12 × 3 = 432 full paths gives the walk order.
  std::sort(expected.begin(), expected.end());  // here byte order of paths equals walk order
  EXPECT_EQ(walked(p.root()), expected);
}

}  // namespace
}  // namespace varnix
