// A link inside the project that leads a harmless name to a protected path
// (a cloned repository may ship `g -> .git`): the change is judged and shown
// where it lands, for every tool that writes, deletes or moves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tools/toolbox.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;
using varnix::testing::TempDir;

// A protected file the links lead to: inside a protected folder, or the notes file itself.
struct LinkTarget {
  std::string folder;  // empty for the notes file
  std::string file;    // path of the file below the project
};

// Links to plant ("{T}" the protected folder, "{D}" the protected file) and
// the name the model writes ("{F}" the file's name inside the folder).
struct LinkShape {
  std::string label;
  std::vector<std::pair<std::string, std::string>> links;
  std::string written;
  bool throughFolder;  // the link stands for the folder, so names below it can be written
  // A missing folder in a link's target stops every lookup, so only a write,
  // which makes the folders on its way, gets through to the file.
  bool onlyWrites;
};

const std::vector<LinkShape>& linkShapes() {
  static const std::vector<LinkShape> shapes = {
      {"folder alias", {{"g", "{T}"}}, "g/{F}", true, false},
      {"alias with .. in its target", {{"g", "sub/../{T}"}}, "g/{F}", true, false},
      {"link to a link", {{"h", "g"}, {"g", "{T}"}}, "h/{F}", true, false},
      {"alias from a subfolder", {{"sub/g", "../{T}"}}, "sub/g/{F}", true, false},
      {"alias through a missing folder", {{"g", "fehlt/../{T}"}}, "g/{F}", true, true},
      {"link to the file", {{"f", "{D}"}}, "f", false, false},
      {"link to a link to the file", {{"f2", "f"}, {"f", "{D}"}}, "f2", false, false},
      {"file link from a subfolder", {{"sub/f", "../{D}"}}, "sub/f", false, false},
      {"file link through a missing folder", {{"f", "fehlt/../{D}"}}, "f", false, true},
  };
  return shapes;
}

std::string filled(std::string text, const LinkTarget& target) {
  const std::string name = target.folder.empty() ? "" : target.file.substr(target.folder.size() + 1);
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{T}", target.folder},
                                    {"{D}", target.file}, {"{F}", name}}) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) text.replace(at, 3, value);
  }
  return text;
}

// A tool call on the written name and where it lands.
struct LinkCall {
  std::string tool;
  json args;
  std::string landed;
};

std::vector<LinkCall> linkCalls(const LinkShape& shape, const LinkTarget& target) {
  const std::string written = filled(shape.written, target);
  const std::string file = target.file;
  std::vector<LinkCall> calls = {{"write_file", {{"path", written}, {"content", "[core]\n\tfremd = ja\n"}}, file}};
  if (!shape.onlyWrites) {
    calls.push_back({"edit_file", {{"path", written}, {"old_text", "alt"}, {"new_text", "neu"}}, file});
    calls.push_back({"multi_edit", {{"path", written}, {"edits", {{{"old_text", "alt"}, {"new_text", "neu"}}}}}, file});
  }
  if (!shape.throughFolder) return calls;
  const std::string dir = written.substr(0, written.rfind('/'));
  // Below a folder link the last part is a plain file, so removing it removes the protected file.
  if (!shape.onlyWrites) {
    calls.push_back({"delete_file", {{"path", written}}, file});
    calls.push_back({"move_file", {{"from", written}, {"to", "weg.txt"}}, file});
  }
  calls.push_back({"move_file", {{"from", "harmlos.txt"}, {"to", dir + "/neu.txt"}}, target.folder + "/neu.txt"});
  // A new folder on the way is made inside the protected one.
  calls.push_back(
      {"write_file", {{"path", dir + "/neu/datei.txt"}, {"content", "x"}}, target.folder + "/neu/datei.txt"});
  return calls;
}

// Every entry below the project: file contents, link targets and folders.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "(Ordner)";
    else out[rel] = varnix::testing::readFile(it->path());
  }
  return out;
}

class ProtectedLinks : public ::testing::Test {
 protected:
  // A fresh project with the protected files, an ordinary file and the shape's links.
  fs::path plant(const TempDir& dir, const LinkShape& shape, const LinkTarget& target) {
    const fs::path project = fs::canonical(dir.path());
    fs::create_directories(project / "sub");
    fs::create_directories(project / ".git");
    fs::create_directories(project / ".varnix");
    std::ofstream(project / ".git/config") << "[core]\n\tbare = false\n# alt\n";
    std::ofstream(project / ".varnix/notiz.md") << "alt\n";
    std::ofstream(project / "VARNIX.md") << "# Notizen\nalt\n";
    std::ofstream(project / "harmlos.txt") << "harmlos\n";
    for (const auto& [link, to] : shape.links) fs::create_symlink(filled(to, target), project / link);
    return project;
  }

  void use(const fs::path& project, std::string mode) {
    tb.Root = project.string();
    tb.SetMode(std::move(mode));
    asked.clear();
    tb.Ask = [this](const PermRequest& r) {
      asked.push_back(r);
      return answer;
    };
  }

  void refusedWhereItLands(const LinkShape& shape, const LinkTarget& target, const LinkCall& call) {
    TempDir dir;
    const fs::path project = plant(dir, shape, target);
    const auto before = snapshot(project);
    // "auto" writes ordinary files without a question; every question is refused.
    use(project, "auto");

    const std::string out = modelText(tb.Run(Context(), call.tool, call.args.dump()));
    EXPECT_EQ(out, "FEHLER: Der Nutzer hat abgelehnt. Frag nach, was er stattdessen möchte.");
    EXPECT_EQ(snapshot(project), before);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].NoAlways) << "a protected path is never remembered";
    bool shown = false;
    for (const Redirect& to : asked[0].Redirects) shown = shown || to.Landed == call.landed;
    EXPECT_TRUE(shown) << "the question names where the change lands";
  }

  Toolbox tb;
  std::vector<PermRequest> asked;
  PermAnswer answer{Decision::Refuse, ""};
};

TEST_F(ProtectedLinks, EveryChangeLandingOnAProtectedPathIsAskedAndRefusedChangesNothing) {
  const std::vector<LinkTarget> targets = {{".git", ".git/config"}, {".varnix", ".varnix/notiz.md"}, {"", "VARNIX.md"}};
  for (const LinkTarget& target : targets) {
    for (const LinkShape& shape : linkShapes()) {
      if (shape.throughFolder && target.folder.empty()) continue;
      for (const LinkCall& call : linkCalls(shape, target)) {
        SCOPED_TRACE(target.file + " / " + shape.label + " / " + call.tool + " " + call.args.dump());
        refusedWhereItLands(shape, target, call);
      }
    }
  }
}

// The same link to an ordinary folder changes nothing about the mode: the
// question shows where the write lands, and auto mode writes without one.
TEST_F(ProtectedLinks, OrdinaryLinksAreShownAndOtherwiseTreatedAsBefore) {
  TempDir dir;
  const fs::path project = fs::canonical(dir.path());
  fs::create_directories(project / "src");
  std::ofstream(project / "src/a.txt") << "alt\n";
  fs::create_directory_symlink("src", project / "lib");
  fs::create_symlink("src/a.txt", project / "kurz.txt");

  answer = {Decision::Once, ""};
  struct Case {
    std::string tool;
    json args;
    std::vector<Redirect> shown;
  };
  const std::vector<Case> cases = {
      {"write_file", {{"path", "lib/b.txt"}, {"content", "b"}}, {{"lib/b.txt", "src/b.txt"}}},
      {"edit_file", {{"path", "kurz.txt"}, {"old_text", "alt"}, {"new_text", "neu"}}, {{"kurz.txt", "src/a.txt"}}},
      {"move_file", {{"from", "lib/b.txt"}, {"to", "lib/neu/c.txt"}},
       {{"lib/b.txt", "src/b.txt"}, {"lib/neu/c.txt", "src/neu/c.txt"}}},
      {"delete_file", {{"path", "src/neu/c.txt"}}, {}},
  };
  use(project, "fragen");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.args.dump());
    asked.clear();
    const std::string out = modelText(tb.Run(Context(), c.tool, c.args.dump()));
    EXPECT_FALSE(out.starts_with("FEHLER")) << out;
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_FALSE(asked[0].NoAlways);
    ASSERT_EQ(asked[0].Redirects.size(), c.shown.size());
    for (size_t i = 0; i < c.shown.size(); ++i) {
      EXPECT_EQ(asked[0].Redirects[i].Path, c.shown[i].Path);
      EXPECT_EQ(asked[0].Redirects[i].Landed, c.shown[i].Landed);
    }
    const auto sent = toJson(asked[0]);
    EXPECT_EQ(sent.contains("redirects"), !c.shown.empty()) << sent.dump();
  }
  EXPECT_EQ(varnix::testing::readFile(project / "src/a.txt"), "neu\n");
  EXPECT_FALSE(fs::exists(project / "src/neu/c.txt"));

  use(project, "auto");
  EXPECT_EQ(modelText(tb.Run(Context(), "write_file", json{{"path", "lib/d.txt"}, {"content", "d"}}.dump())),
            "Geschrieben: lib/d.txt (1 Zeilen)");
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(varnix::testing::readFile(project / "src/d.txt"), "d");
}

}  // namespace
}  // namespace varnix
