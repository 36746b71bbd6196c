/*
 * Tests readFileBytes for the program's own store files and readFileBeneath for files named
 * relative to a project folder. SetUp builds a project holding a regular file, a FIFO, links
 * pointing inside and outside, and a folder link back to the temp dir itself. Errors are compared
 * by full text in the form "Datei <path> lesen" followed by the reason.
 */
#include "base/file_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "support/temp_dir.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;
using varnix::testing::TempDir;

class FileRead : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path project = dir / "projekt";
  void SetUp() override {
    fs::create_directories(project / "sub");
    std::ofstream(project / "sub" / "a.txt") << "innen";
    std::ofstream(dir / "draussen.txt") << "geheim";
    // An ordinary open of a FIFO blocks until a writer appears, so this checks that reading
    // refuses instead of waiting.
    ASSERT_EQ(::mkfifo((project / "rohr").c_str(), 0600), 0);
    fs::create_symlink("sub/a.txt", project / "link-innen");
    fs::create_symlink("../draussen.txt", project / "link-raus");
    // ordner-raus points back to the temp dir, so any path through it leaves the project.
    fs::create_directory_symlink(dir.path(), project / "ordner-raus");
  }
};

// Store files: a FIFO, a folder or a link is refused at once, never waited on or followed.
TEST_F(FileRead, StoreFilesMustBeRegularAndNoLink) {
  const auto before = std::chrono::steady_clock::now();
  const std::pair<fs::path, std::string> cases[] = {
      {project / "rohr", ": keine normale Datei"},
      {project / "sub", ": ist ein Ordner"},
      {project / "link-innen", ": ist eine Verknüpfung oder führt im Kreis"},
      {project / "fehlt", ": nicht gefunden"},
  };
  for (const auto& [path, reason] : cases) {
    auto got = readFileBytes(path);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().text(), "Datei " + path.string() + " lesen" + reason);
  }
  // The 2s limit catches a read that waited on the FIFO.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_EQ(readFileBytes(project / "sub" / "a.txt"), "innen");
}

// Project files: links are followed only while they stay inside the folder.
TEST_F(FileRead, ProjectFilesAreReadThroughTheirFolder) {
  const std::pair<std::string, std::string> cases[] = {
      {"sub/a.txt", ""},
      {"link-innen", ""},
      {"sub/../sub/a.txt", ""},
      {"link-raus", ": führt über eine Verknüpfung aus dem Ordner hinaus"},
      {"ordner-raus/draussen.txt", ": führt über eine Verknüpfung aus dem Ordner hinaus"},
      {"rohr", ": keine normale Datei"},
      {"../draussen.txt", ": führt über eine Verknüpfung aus dem Ordner hinaus"},
  };
  // A plain ".." escape is refused with the same reason as an escape through a link.
  for (const auto& [rel, reason] : cases) {
    // BeneathPath pairs the folder with a relative path. absolute() gives the full path that error
    // texts name.
    const BeneathPath file{project, rel};
    auto got = readFileBeneath(file);
    if (reason.empty()) {
      EXPECT_EQ(got, "innen") << rel;
    } else {
      ASSERT_FALSE(got) << rel;
      EXPECT_EQ(got.error().text(), "Datei " + file.absolute().string() + " lesen" + reason);
    }
  }
}

TEST_F(FileRead, BeneathOfGivesThePathInsideTheFolder) {
  EXPECT_EQ(beneathOf(project, project / "sub/a.txt").rel, "sub/a.txt");
  // A trailing slash on the folder and a "." segment leave rel unchanged, and the folder itself
  // gives ".".
  EXPECT_EQ(beneathOf(project.string() + "/", project / "sub/./a.txt").rel, "sub/a.txt");
  EXPECT_EQ(beneathOf(project, project).rel, ".");
  EXPECT_EQ(beneathOf(project, project / "sub").absolute(), project / "sub");
}

}  // namespace
}  // namespace varnix
