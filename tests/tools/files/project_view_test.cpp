// The window's view into a project: folder levels, previews and completions.
#include "tools/files/project_view.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace varnix::testing {
namespace {

namespace fs = std::filesystem;

// tree lists one folder level with folders first and then the other entries, each group in name
// order; .git is left out.
TEST(ProjectTree, OneLevelFoldersFirstWithoutGit) {
  TempDir dir;
  writeFile(dir / "b.txt", "12345");
  writeFile(dir / "A.md", "");
  writeFile(dir / "zeta" / "x", "");
  writeFile(dir / "Alpha" / "y", "");
  writeFile(dir / ".git" / "HEAD", "ref");
  // A name containing markup comes back unchanged as a plain name.
  writeFile(dir / "<img src=x onerror=alert(1)>.html", "");
  // A link to a folder outside the project is listed as a plain entry, not as a folder.
  fs::create_symlink("/etc", dir / "link");
  auto entries = tree(dir.path(), "");
  ASSERT_TRUE(entries) << entries.error().text();
  std::vector<std::string> names;
  for (const TreeEntry& e : *entries) names.push_back(e.Name + (e.Dir ? "/" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha/", "zeta/", "<img src=x onerror=alert(1)>.html", "A.md", "b.txt",
                                             "link"}));
  // Index 4 is b.txt. Size is in bytes and Path is relative to the root.
  EXPECT_EQ((*entries)[4].Size, 5);
  EXPECT_EQ((*entries)[4].Path, "b.txt");
  auto inner = tree(dir.path(), "zeta");
  ASSERT_TRUE(inner);
  EXPECT_EQ((*inner)[0].Path, "zeta/x");

  // A path leaving the root, a missing path, a file and an outside link all fail instead of
  // listing anything.
  EXPECT_FALSE(tree(dir.path(), "../"));
  EXPECT_FALSE(tree(dir.path(), "gibt-es-nicht"));
  EXPECT_FALSE(tree(dir.path(), "b.txt"));
  EXPECT_FALSE(tree(dir.path(), "link")) << "a link out of the project is no folder of it";

  // 2500 files give exactly 2000 entries, still in name order.
  for (int i = 0; i < 2500; ++i) writeFile(dir / "viele" / ("f" + std::to_string(i)), "");
  auto many = tree(dir.path(), "viele");
  ASSERT_TRUE(many);
  EXPECT_EQ(many->size(), 2000u);
  EXPECT_TRUE(std::is_sorted(many->begin(), many->end(),
                             [](const TreeEntry& a, const TreeEntry& b) { return a.Name < b.Name; }));
}

// view classifies a file. Pictures become a base64 data URI, with the extension matched regardless
// of case; SVG also comes with its text. Text comes back decoded. Binary files and files that are
// too big get only an Info line.
TEST(ProjectPreview, PicturesTextsAndNotes) {
  TempDir dir;
  writeFile(dir / "bild.PNG", "\x89PNG fake");
  writeFile(dir / "logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  writeFile(dir / "text.txt", "a\r\nb\xff");
  writeFile(dir / "bin.dat", std::string("a\0b", 3));
  writeFile(dir / "gross.txt", std::string(1024 * 1024 + 1, 'x'));
  writeFile(dir / "riesig.png", std::string(8 * 1024 * 1024 + 1, 'x'));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "ordner");

  auto png = view(dir.path(), "bild.PNG");
  ASSERT_TRUE(png);
  EXPECT_TRUE(png->Image.starts_with("data:image/png;base64,"));
  EXPECT_TRUE(png->Text.empty());
  auto svg = view(dir.path(), "logo.svg");
  ASSERT_TRUE(svg);
  EXPECT_TRUE(svg->Image.starts_with("data:image/svg+xml;base64,"));
  EXPECT_EQ(svg->Text, "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  auto text = view(dir.path(), "text.txt");
  ASSERT_TRUE(text);
  // CRLF becomes LF, and the invalid byte 0xFF becomes the UTF-8 replacement character EF BF BD.
  EXPECT_EQ(text->Text, "a\nb\xEF\xBF\xBD");
  EXPECT_EQ(text->Path, "text.txt");
  EXPECT_EQ(view(dir.path(), "bin.dat")->Info, "Binärdatei, keine Textvorschau.");
  // Text one byte over 1 MiB is too big. Pictures are allowed more, and 8 MiB plus one byte is
  // over their limit.
  EXPECT_EQ(view(dir.path(), "gross.txt")->Info, "Datei ist zu groß für die Vorschau.");
  EXPECT_EQ(view(dir.path(), "riesig.png")->Info, "Datei ist zu groß für die Vorschau.");
  // A FIFO, a folder and a missing file all give the same error.
  for (const char* notFile : {"fifo", "ordner", "fehlt.txt"}) {
    auto r = view(dir.path(), notFile);
    ASSERT_FALSE(r) << notFile;
    EXPECT_EQ(r.error().text(), "Das ist keine Datei.");
  }
  EXPECT_FALSE(view(dir.path(), "../etc/passwd"));
}

TEST(ProjectSuggest, RanksNamesBeforePaths) {
  TempDir dir;
  writeFile(dir / "src" / "app.js", "");
  writeFile(dir / "src" / "myapp.js", "");
  writeFile(dir / "app" / "main.js", "");
  writeFile(dir / "apple.txt", "");
  writeFile(dir / "node_modules" / "app.js", "");
  // Matching ignores case. Files whose name matches come before those matching only in a folder
  // part, and node_modules is skipped.
  EXPECT_EQ(suggest(dir.path(), "APP"),
            (std::vector<std::string>{"apple.txt", "src/app.js", "src/myapp.js", "app/main.js"}));
  // A backslash in the query works like a slash, and a query containing a slash is matched against
  // the whole path only.
  EXPECT_EQ(suggest(dir.path(), "src\\my"), (std::vector<std::string>{"src/myapp.js"})) << "a slash matches the path only";
  for (int i = 0; i < 20; ++i) writeFile(dir / ("f" + std::to_string(i) + ".txt"), "");
  // An empty query returns at most 12 suggestions.
  EXPECT_EQ(suggest(dir.path(), "").size(), 12u);
}

}  // namespace
}  // namespace varnix::testing
