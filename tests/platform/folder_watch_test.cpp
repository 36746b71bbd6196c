/*
 * Tests FolderWatch, whose changed() names the entries that changed in the watched folder since
 * the previous call, or gives no value once the watch cannot vouch for the folder. Each case
 * builds a fresh folder holding da.json, then makes a first call that must be empty, so later
 * reports come only from the case's own action. A third call must then be empty again. The second
 * test covers a folder that never existed and one removed or renamed away, where a new folder at
 * the same path must not revive the watch.
 */
#include "platform/folder_watch.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "support/temp_dir.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;
using varnix::testing::TempDir;

// The expected lists are written in sorted order, so the comparison does not depend on the order
// changed() reports names in.
std::vector<std::string> sortedNames(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FolderWatch, NamesEveryKindOfChangeOnce) {
  struct change {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::vector<std::string> names;
  };
  const std::vector<change> cases = {
      {"created", [](const fs::path& d) { std::ofstream(d / "neu.json") << "{}"; }, {"neu.json"}},
      {"written in place", [](const fs::path& d) { std::ofstream(d / "da.json", std::ios::app) << " "; }, {"da.json"}},
      {"only its time",
       [](const fs::path& d) { ::utimensat(AT_FDCWD, (d / "da.json").c_str(), nullptr, 0); },
       {"da.json"}},
      {"renamed into place",
       [](const fs::path& d) {
         // Writing under a temporary name and renaming touches both names, so the expected list is
         // {"da.json", "da.json.tmp"}.
         std::ofstream(d / "da.json.tmp") << "{\"x\":1}";
         fs::rename(d / "da.json.tmp", d / "da.json");
       },
       {"da.json", "da.json.tmp"}},
      {"removed", [](const fs::path& d) { fs::remove(d / "da.json"); }, {"da.json"}},
  };
  // Each case gets its own folder and watch, so one case's events cannot appear in another's
  // result.
  for (const change& c : cases) {
    TempDir dir;
    std::ofstream(dir.path() / "da.json") << "{}";
    FolderWatch watch(dir.path());
    // da.json was written before the watch existed, so this first look must find nothing.
    auto quiet = watch.changed();
    ASSERT_TRUE(quiet.has_value()) << c.what;
    EXPECT_TRUE(quiet->empty()) << c.what;
    c.make(dir.path());
    auto seen = watch.changed();
    ASSERT_TRUE(seen.has_value()) << c.what;
    EXPECT_EQ(sortedNames(*seen), c.names) << c.what;
    // Told once: the next look finds nothing new.
    EXPECT_EQ(watch.changed(), std::vector<std::string>{}) << c.what;
  }
}

TEST(FolderWatch, NothingToVouchForWithoutTheFolder) {
  TempDir dir;
  FolderWatch missing(dir.path() / "fehlt");
  EXPECT_FALSE(missing.changed().has_value());

  const fs::path folder = dir.path() / "sitzungen";
  fs::create_directory(folder);
  for (const auto& gone : std::vector<std::function<void()>>{
           [&] { fs::remove_all(folder); },
           [&] { fs::rename(folder, dir.path() / "woanders"); },
       }) {
    // Clears the rename target left by the previous pass, so the rename case has somewhere to go.
    fs::remove_all(dir.path() / "woanders");
    fs::create_directories(folder);
    FolderWatch watch(folder);
    // The watch must be working before the folder goes; otherwise the later empty results would
    // prove nothing.
    ASSERT_TRUE(watch.changed().has_value());
    gone();
    // A new folder of the same name is not the watched one.
    fs::create_directories(folder);
    std::ofstream(folder / "neu.json") << "{}";
    EXPECT_FALSE(watch.changed().has_value());
    EXPECT_FALSE(watch.changed().has_value()) << "a watch that lost track must stay so";
  }
}

}  // namespace
}  // namespace varnix
