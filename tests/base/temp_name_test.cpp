#include "base/temp_name.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <set>

#include "base/fd.h"
#include "support/temp_dir.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;
using varnix::testing::TempDir;

TEST(TempSiblingName, OnlyOurOwnFormIsRecognised) {
  const std::string made = tempSiblingName("a.txt");
  EXPECT_TRUE(made.starts_with(".a.txt.varnix-")) << made;
  EXPECT_TRUE(isTempSiblingName(made));
  EXPECT_NE(made, tempSiblingName("a.txt"));
  const std::pair<const char*, bool> cases[] = {
      {".a.txt.varnix-0123456789ab", true},
      {"a.txt.varnix-0123456789ab", false},
      {".a.txt.varnix-0123456789AB", false},
      {".a.txt.varnix-0123456789a", false},
      {".a.txt.varnix-0123456789abc", false},
      {".varnix-0123456789ab", false},
      {".a.txt.varnix-0123456789ab.bak", false},
  };
  for (const auto& [name, ours] : cases) EXPECT_EQ(isTempSiblingName(name), ours) << name;
}

// Stale leftovers of ours go; a write in progress, a fresh file and anything
// that is not ours stay.
TEST(TempSiblingName, OnlyStaleLeftoversAreRemoved) {
  TempDir dir;
  const auto put = [&](const std::string& name, bool old) {
    std::ofstream(dir / name) << "x";
    if (old) {
      const struct timespec times[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
      ::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0);
    }
  };
  put(".a.txt.varnix-000000000001", true);   // crashed writer
  put(".b.txt.varnix-000000000002", false);  // just created
  put(".c.txt.varnix-000000000003", true);   // writer still at work
  put("a.txt.varnix-000000000004", true);    // not our form
  put(".d.txt.varnix-00000000000X", true);
  fs::create_directory(dir / ".e.txt.varnix-000000000005");
  fs::create_symlink(dir / "a.txt.varnix-000000000004", dir / ".f.txt.varnix-000000000006");
  Fd writer(::open((dir / ".c.txt.varnix-000000000003").c_str(), O_WRONLY | O_CLOEXEC));
  markWriting(writer.get());

  Fd folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  removeStaleTempSiblings(folder.get());
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{".b.txt.varnix-000000000002", ".c.txt.varnix-000000000003",
                                          "a.txt.varnix-000000000004", ".d.txt.varnix-00000000000X",
                                          ".e.txt.varnix-000000000005", ".f.txt.varnix-000000000006"}));
  writer.reset();
  removeStaleTempSiblings(folder.get());
  EXPECT_FALSE(fs::exists(dir / ".c.txt.varnix-000000000003")) << "its writer is gone";
}

}  // namespace
}  // namespace varnix
