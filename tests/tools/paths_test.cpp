/*
 * Tests the path functions that keep file access inside a project folder, using a real temporary
 * folder with links that point inside, outside, upward, in a loop and nowhere. lookupBeneath and
 * the link-by-link walk in detail::openBeneathByWalk must give the same errno for every path.
 * landingBeneath names where a write would end up after following links, and placeBeneath must
 * agree with it. resolve turns user-typed text into an absolute path or a German error that quotes
 * the text. rel and sensitive are checked with plain strings.
 */
#include "tools/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "support/temp_dir.h"
#include "base/beneath.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;

// A project with links of every kind next to a folder outside it.
class PathsTest : public ::testing::Test {
 protected:
  // The project folder and the outside folder share one temporary parent, so relative links such
  // as ../draussen can reach out of the project.
  testing::TempDir base;
  fs::path root = base / "projekt";
  fs::path outside = base / "draussen";

  // Every test starts from these files and links, which are created fresh in a new temporary
  // folder each time.
  void SetUp() override {
    fs::create_directories(root / "sub");
    fs::create_directories(outside);
    std::ofstream(root / "a.txt") << "a";
    std::ofstream(root / "sub/b.txt") << "b";
    std::ofstream(outside / "geheim.txt") << "geheim";
    // An absolute link to the outside folder; both lookups answer EXDEV for it and for anything
    // below it.
    fs::create_directory_symlink(outside, root / "out");
    fs::create_symlink(outside / "geheim.txt", root / "outfile");
    fs::create_symlink("../draussen/geheim.txt", root / "outrel");
    // An absolute link that points back into the project. The cases still expect EXDEV for it, so
    // an absolute link target is refused even when it lands inside.
    fs::create_symlink(root / "sub", root / "abs_in");
    fs::create_directory_symlink("sub", root / "rel_in");
    // sub/up leads back to the project root and stays inside, while sub/upup on the next line
    // climbs one level above the root.
    fs::create_directory_symlink("..", root / "sub/up");
    fs::create_directory_symlink("../..", root / "sub/upup");
    // A link that points to itself, which the lookups must stop with ELOOP.
    fs::create_symlink("loop", root / "loop");
    // Two dangling links. The one whose target would be inside gives ENOENT, while the one whose
    // target lies outside gives EXDEV, so escaping is detected before checking whether the target
    // exists.
    fs::create_symlink("nothere", root / "dangling_in");
    fs::create_symlink("../nothere", root / "dangling_out");
  }
};

TEST_F(PathsTest, LookupNeverLeavesTheFolderWithEitherMethod) {
  const std::pair<const char*, int> cases[] = {
      {".", 0},
      {"a.txt", 0},
      {"sub/b.txt", 0},
      {"missing", ENOENT},
      {"sub/missing/x", ENOENT},
      {"out", EXDEV},
      {"out/geheim.txt", EXDEV},
      {"outfile", EXDEV},
      {"outrel", EXDEV},
      {"abs_in", EXDEV},
      {"rel_in/b.txt", 0},
      {"sub/up/a.txt", 0},
      {"sub/upup", EXDEV},
      {"sub/upup/draussen/geheim.txt", EXDEV},
      {"loop", ELOOP},
      {"a.txt/x", ENOTDIR},
      {"dangling_in", ENOENT},
      {"dangling_out", EXDEV},
  };
  // An O_PATH directory descriptor is enough to act as the anchor for lookups below it; it is
  // closed after the loop.
  const int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const auto& [rel, want] : cases) {
    EXPECT_EQ(lookupBeneath(fd, rel), want) << rel;
    auto walked = detail::openBeneathByWalk(fd, rel, O_PATH);
    // The walk returns a result holding an error code, which is mapped to 0 on success so it
    // compares with lookupBeneath's plain int.
    EXPECT_EQ(walked ? 0 : walked.error(), want) << rel << " (walk)";
  }
  ::close(fd);
}

// Where a change lands once every link is followed, and the write's own walk
// (which makes missing folders) arrives at the same place.
TEST_F(PathsTest, LandingFollowsEveryLinkAndMatchesTheWrite) {
  // The link target passes through a folder that does not exist and then ".."; the cases expect it
  // to land in sub.
  fs::create_symlink("fehlt/../sub", root / "umweg");
  struct Case {
    const char* rel;
    bool keepLink;
    std::string landed;  // empty: fails with `err`
    int err;
  };
  const Case cases[] = {
      {".", false, ".", 0},
      {"a.txt", false, "a.txt", 0},
      {"rel_in/b.txt", false, "sub/b.txt", 0},
      {"rel_in", false, "sub", 0},
      {"rel_in", true, "rel_in", 0},
      {"sub/up/a.txt", false, "a.txt", 0},
      {"sub/up", false, ".", 0},
      {"rel_in/up/rel_in/neu.txt", false, "sub/neu.txt", 0},
      {"dangling_in", false, "nothere", 0},
      {"dangling_in", true, "dangling_in", 0},
      {"rel_in/neu/tief/x", false, "sub/neu/tief/x", 0},
      {"umweg/b.txt", false, "sub/b.txt", 0},
      {"fehlt/../a.txt", false, "a.txt", 0},
      {"fehlt/../../x", false, "", EXDEV},
      {"out/x", false, "", EXDEV},
      {"abs_in", false, "", EXDEV},
      {"sub/upup/x", false, "", EXDEV},
      {"dangling_out", false, "", EXDEV},
      {"loop", false, "", ELOOP},
      {"a.txt/x", false, "", ENOTDIR},
  };
  const int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const Case& c : cases) {
    // With keepLink set, the last path segment is not followed, so rel_in and dangling_in are
    // reported as the links themselves.
    auto landed = landingBeneath(fd, c.rel, c.keepLink);
    if (c.landed.empty()) {
      EXPECT_EQ(landed ? 0 : landed.error(), c.err) << c.rel;
      continue;
    }
    ASSERT_TRUE(landed) << c.rel << ": " << landed.error();
    EXPECT_EQ(*landed, c.landed) << c.rel;
    // placeBeneath runs only after the landing was checked. The landed path it reports must equal
    // the one from landingBeneath, including cases like sub/neu/tief/x whose folders do not exist
    // yet.
    auto place = placeBeneath(fd, c.rel, c.keepLink, true);
    ASSERT_TRUE(place) << c.rel;
    EXPECT_EQ(place->landed, c.landed) << c.rel << " (write)";
  }
  ::close(fd);
  // landing takes the root, the full target and the text to quote in an error; the error message
  // begins with that quoted text.
  auto tool = landing(root, root / "rel_in/b.txt", false, "rel_in/b.txt");
  ASSERT_TRUE(tool);
  EXPECT_EQ(*tool, "sub/b.txt");
  auto out = landing(root, root / "out/x", false, "out/x");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "out/x: führt über eine Verknüpfung aus dem Ordner hinaus");
}

// resolve strips surrounding spaces and quotes and treats an empty string or "." as the root. It
// also collapses ./ and //, applies ".." that stays inside, and accepts absolute paths inside the
// root. Links that stay inside are returned unresolved, as written (rel_in/b.txt does not become
// sub/b.txt), and a backslash is kept as part of the file name.
TEST_F(PathsTest, ResolveAcceptsPathsInsideTheFolder) {
  const std::pair<std::string, fs::path> cases[] = {
      {"", root},
      {".", root},
      {"a.txt", root / "a.txt"},
      {"  'a.txt'  ", root / "a.txt"},
      {"\"sub/b.txt\"", root / "sub/b.txt"},
      {"sub/", root / "sub"},
      {"./sub//b.txt", root / "sub/b.txt"},
      {"sub/../a.txt", root / "a.txt"},
      {(root / "sub/b.txt").string(), root / "sub/b.txt"},
      {"neu/ordner/datei.txt", root / "neu/ordner/datei.txt"},
      {"rel_in/b.txt", root / "rel_in/b.txt"},
      {"dangling_in", root / "dangling_in"},
      {"a\\b.txt", root / "a\\b.txt"},
      // Windows device names are plain file names here.
      {"NUL", root / "NUL"},
      {"sub/con.txt", root / "sub/con.txt"},
      {"aux.c", root / "aux.c"},
      {"COM1", root / "COM1"},
  };
  for (const auto& [given, want] : cases) {
    auto got = resolve(root, given);
    ASSERT_TRUE(got) << given << ": " << got.error().text();
    EXPECT_EQ(*got, want) << given;
  }
}

// Each refusal quotes the given text exactly as typed, surrounding spaces included, followed by
// one of three endings: outside the folder, invalid name, or leaving through a link.
TEST_F(PathsTest, ResolveRefusesWithTheGivenPathInTheText) {
  const std::string outsideText = " liegt außerhalb des Projektordners";
  const std::string nameText = " ist kein gültiger Dateiname";
  const std::string linkText = " führt über eine Verknüpfung aus dem Projektordner hinaus oder ist nicht lesbar";
  const std::pair<std::string, std::string> cases[] = {
      {"../x", outsideText},
      {" ../x ", outsideText},
      {"sub/../../x", outsideText},
      {"/etc/passwd", outsideText},
      {(outside / "geheim.txt").string(), outsideText},
      {(base / "projekt2/x").string(), outsideText},
      {"a.txt:stream", nameText},
      {"C:/Windows", nameText},
      {std::string("a.txt\0x", 7), nameText},
      {"out", linkText},
      {"out/geheim.txt", linkText},
      {"out/neu.txt", linkText},
      {"outfile", linkText},
      {"outrel", linkText},
      {"dangling_out", linkText},
      {"sub/upup/draussen", linkText},
      {"loop", linkText},
      {"a.txt/x", linkText},
  };
  for (const auto& [given, text] : cases) {
    auto got = resolve(root, given);
    ASSERT_FALSE(got) << given << " gave " << got->string();
    EXPECT_EQ(got.error().text(), given + text);
  }
}

// When the project folder itself cannot be opened, the message names that folder and the system's
// reason.
TEST_F(PathsTest, ResolveInAMissingFolderGivesTheSystemError) {
  auto got = resolve(base / "fehlt", "a.txt");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "Projektordner " + (base / "fehlt").string() + " öffnen: nicht gefunden");
}

// rel ignores a trailing slash on the base and gives "." for the base itself. A target outside
// yields a ../ path, and a relative target is returned unchanged.
TEST_F(PathsTest, RelIsRelativeWithSlashes) {
  EXPECT_EQ(rel(root, root / "sub/b.txt"), "sub/b.txt");
  EXPECT_EQ(rel(root.string() + "/", root / "a.txt"), "a.txt");
  EXPECT_EQ(rel(root, root), ".");
  EXPECT_EQ(rel(root, outside / "x"), "../draussen/x");
  EXPECT_EQ(rel(root, "nur/relativ"), "nur/relativ");
}

// The expected results match protected folder names at any depth, ignoring letter case, with
// backslashes as separators, and with a trailing dot or space ignored. varnix.md counts only as
// the last segment. Short names like PROGRA~1 count when ~ is followed by a digit, while
// .gitignore, .github-alt and a ~ without a digit do not.
TEST(Sensitive, ProtectedFoldersNotesFileAndShortNames) {
  const std::pair<const char*, bool> cases[] = {
      {".git/config", true},
      {"src/.GitHub/workflows/ci.yml", true},
      {".idea", true},
      {".husky/pre-commit", true},
      {".varnix/skills/x/SKILL.md", true},
      {"sub/.vscode/settings.json", true},
      {"src\\.vscode\\settings.json", true},
      {".git./hooks", true},
      {".git /hooks", true},
      {"VARNIX.md", true},
      {"docs/varnix.md", true},
      {"varnix.md.", true},
      {"PROGRA~1/x.txt", true},
      {"GITHUB~2", true},
      {"varnix.md/anderes", false},
      {"src/main.go", false},
      {".gitignore", false},
      {".github-alt/x", false},
      {"a~b/c", false},
      {"tilde~", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(sensitive(path), want) << path;
}

}  // namespace
}  // namespace varnix
