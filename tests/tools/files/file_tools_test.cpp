/*
 * Runs the file tools end to end through Toolbox::Run, with JSON arguments as the model would send
 * them, and checks the text each tool returns. The FileTools fixture creates a resolved project
 * folder inside a temporary directory and sets it as the toolbox root. It also replaces the
 * permission callback: each request is recorded in asked, whileAsking can change the disk between
 * a tool's checks and its write, and answer decides the outcome. Tests cover read windows and the
 * output budget, keeping paths inside the project, special files, line ends, refusals, stale files
 * and undo through checkpoints.
 */
#include "tools/files/file_tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <future>

#include "store/checkpoints.h"
#include "support/temp_dir.h"
#include "tools/paths.h"
#include "tools/toolbox.h"

namespace varnix {
namespace {

using varnix::testing::readFile;
using varnix::testing::TempDir;

class FileTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // canonical resolves any links in the temporary path, so absolute paths built from project
    // later are already in resolved form.
    project = std::filesystem::canonical(dir.path()) / "projekt";
    std::filesystem::create_directories(project);
    tb.Root = project.string();
    // MaxOutput caps the text of one tool result. ReadFileWindowsAndBudget measures its first
    // window against this 30000.
    tb.MaxOutput = 30000;
    // whileAsking runs before the answer goes back. Anything it changes therefore lands after the
    // tool's checks and before the tool acts, which is how the stale-file and swapped-link tests
    // are staged.
    tb.Ask = [this](const PermRequest& r) {
      asked.push_back(r);
      if (whileAsking) whileAsking();
      return answer;
    };
  }

  void write(const std::string& rel, const std::string& content) {
    const auto p = project / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  std::string read(const std::string& rel) { return readFile(project / rel); }
  // The arguments travel as a JSON string, and only the model-facing text of the result is
  // returned.
  std::string run(const std::string& tool, const json& args) {
    return modelText(tb.Run(Context(), tool, args.dump()));
  }

  TempDir dir;
  std::filesystem::path project;
  Toolbox tb;
  std::vector<PermRequest> asked;
  // Once grants every request by default. Tests switch to Refuse to see a denial.
  PermAnswer answer{Decision::Once, ""};
  std::function<void()> whileAsking;
};

// Builds n lines of the form "zeile i", each ending in a newline; numbered(2) is "zeile 1\nzeile
// 2\n".
std::string numbered(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += "zeile " + std::to_string(i) + "\n";
  return out;
}

TEST_F(FileTools, ReadFileWindowsAndBudget) {
  write("lang.txt", numbered(5000));
  const std::string head = run("read_file", {{"path", "lang.txt"}});
  EXPECT_TRUE(head.starts_with("     1\tzeile 1\n     2\tzeile 2\n")) << head.substr(0, 40);
  // About 20 bytes a line: the 29,900-byte budget ends the window before line 2000.
  const size_t footer = head.find("(Zeilen 1-");
  ASSERT_NE(footer, std::string::npos);
  // "(Zeilen 1-" is 10 characters long, so the number parsed right after it is the last line
  // shown.
  const int last = std::stoi(head.substr(footer + 10));
  EXPECT_GT(last, 1000);
  EXPECT_LT(last, 2000);
  // A cut window ends with the total line count and a hint whose offset is the next unshown line.
  EXPECT_TRUE(head.ends_with(" von 5000)\n(weiterlesen mit offset=" + std::to_string(last + 1) + ")\n")) << head.substr(footer);
  EXPECT_LE(head.size(), tb.MaxOutput);

  tb.MaxOutput = 1000000;
  const std::string wide = run("read_file", {{"path", "lang.txt"}, {"offset", 0}, {"limit", 0}});
  EXPECT_TRUE(wide.ends_with("  2000\tzeile 2000\n(Zeilen 1-2000 von 5000)\n(weiterlesen mit offset=2001)\n"));
  // offset counts from 1. Offset 4999 shows the last two lines, with the footer but no
  // continuation hint because the file ends there.
  EXPECT_EQ(run("read_file", {{"path", "lang.txt"}, {"offset", 4999}}),
            "  4999\tzeile 4999\n  5000\tzeile 5000\n(Zeilen 4999-5000 von 5000)\n");
  // An offset past the end is an error that names the line count.
  EXPECT_EQ(run("read_file", {{"path", "lang.txt"}, {"offset", 6000}}), "FEHLER: Datei hat nur 5000 Zeilen");
}

TEST_F(FileTools, ReadFileLinesAndKinds) {
  write("a.txt", "eins\r\nzwei\n");
  write("b.txt", "eins\nzwei");
  write("leer.txt", "");
  write("bin.dat", std::string("ab\0cd", 5));
  write("lang.txt", std::string(2100, 'x') + "\n");
  // Carriage returns are dropped from the output. In b.txt the last line has no final break but is
  // still shown with one.
  EXPECT_EQ(run("read_file", {{"path", "a.txt"}}), "     1\teins\n     2\tzwei\n");
  EXPECT_EQ(run("read_file", {{"path", "b.txt"}}), "     1\teins\n     2\tzwei\n");
  EXPECT_EQ(run("read_file", {{"path", "leer.txt"}}), "(leere Datei)");
  EXPECT_EQ(run("read_file", {{"path", "bin.dat"}}), "FEHLER: bin.dat ist eine Binärdatei");
  // A line of 2100 characters is cut to its first 2000, followed by " …".
  EXPECT_EQ(run("read_file", {{"path", "lang.txt"}}), "     1\t" + std::string(2000, 'x') + " …\n");
  std::filesystem::create_directories(project / "ordner");
  EXPECT_EQ(run("read_file", {{"path", "ordner"}}), "FEHLER: ordner ist ein Ordner, list_dir verwenden");
  EXPECT_EQ(run("read_file", {{"path", "\"a.txt\""}}), "     1\teins\n     2\tzwei\n") << "quotes are dropped";
}

TEST_F(FileTools, PathsStayInsideTheProject) {
  write("innen.txt", "ok\n");
  std::ofstream(dir.path() / "draussen.txt") << "geheim";
  std::filesystem::create_directory_symlink(dir.path(), project / "link");
  std::filesystem::create_symlink(dir.path() / "draussen.txt", project / "datei-link.txt");
  const std::string abs = (project / "innen.txt").string();
  EXPECT_EQ(run("read_file", {{"path", abs}}), "     1\tok\n");
  // The cases are a parent step, an absolute path outside the project, a folder link, a file link,
  // and a name with a colon. Each is refused with an error that starts with the path as given, and
  // the outside content never shows up.
  for (const std::string& bad : std::vector<std::string>{"../draussen.txt", (dir.path() / "draussen.txt").string(), "link/draussen.txt",
                                "datei-link.txt", "innen.txt:stream"}) {
    const std::string out = run("read_file", {{"path", bad}});
    EXPECT_TRUE(out.starts_with("FEHLER: " + bad + " ")) << out;
    EXPECT_EQ(out.find("geheim"), std::string::npos);
  }
  EXPECT_EQ(run("write_file", {{"path", "../neu.txt"}, {"content", "x"}}),
            "FEHLER: ../neu.txt liegt außerhalb des Projektordners");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "neu.txt"));
  // Out-of-project paths are refused before any permission question is asked.
  EXPECT_TRUE(asked.empty());
}

// A folder link swapped in while the user was asked: the write goes through
// the project folder, so it fails instead of landing outside.
TEST_F(FileTools, LinkSwappedInAfterTheCheckLeadsNowhere) {
  write("sub/a.txt", "alt\n");
  const auto outside = dir.path() / "draussen";
  std::filesystem::create_directories(outside);
  // During the question, sub moves aside and a link to the outside folder takes its name.
  whileAsking = [&] {
    std::filesystem::rename(project / "sub", project / "sub-alt");
    std::filesystem::create_directory_symlink(outside, project / "sub");
  };
  for (const auto& [tool, args] : std::vector<std::pair<std::string, json>>{
           {"write_file", {{"path", "sub/a.txt"}, {"content", "neu\n"}}},
           {"write_file", {{"path", "sub/b.txt"}, {"content", "neu\n"}}},
           {"edit_file", {{"path", "sub/a.txt"}, {"old_text", "alt"}, {"new_text", "neu"}}}}) {
    // The previous iteration left the link in place, so the real folder is restored before each
    // tool runs.
    if (std::filesystem::is_symlink(project / "sub")) {
      std::filesystem::remove(project / "sub");
      std::filesystem::rename(project / "sub-alt", project / "sub");
    }
    const std::string out = run(tool, args);
    EXPECT_TRUE(out.starts_with("FEHLER: ")) << tool << ": " << out;
    EXPECT_TRUE(std::filesystem::is_empty(outside)) << tool;
  }
  // The original file, now under sub-alt, still has its old content.
  EXPECT_EQ(read("sub-alt/a.txt"), "alt\n");
}

// A FIFO in the project never makes a tool wait for a writer.
TEST_F(FileTools, SpecialFilesAreRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo((project / "rohr").c_str(), 0600), 0);
  const std::vector<std::pair<std::string, json>> calls = {
      {"read_file", {{"path", "rohr"}}},
      {"write_file", {{"path", "rohr"}, {"content", "x"}}},
      {"edit_file", {{"path", "rohr"}, {"old_text", "a"}, {"new_text", "b"}}},
      {"delete_file", {{"path", "rohr"}}},
      {"move_file", {{"from", "rohr"}, {"to", "neu"}}},
  };
  for (const auto& [tool, args] : calls) {
    // Running the tool asynchronously lets a blocking open show up as a timeout instead of hanging
    // the test.
    auto pending = std::async(std::launch::async, [&] { return run(tool, args); });
    if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << tool << " waits on the FIFO";
      // Let the stuck open go on, so the test can end.
      const int unblock = ::open((project / "rohr").c_str(), O_RDWR | O_NONBLOCK);
      pending.wait();
      ::close(unblock);
      continue;
    }
    const std::string out = pending.get();
    // All five tools refuse the FIFO with the same message, and none of them asks permission
    // first.
    EXPECT_TRUE(out.starts_with("FEHLER: rohr ist keine normale Datei")) << tool << ": " << out;
  }
  EXPECT_TRUE(asked.empty());
}

TEST_F(FileTools, HugeLimitReadsToTheEnd) {
  write("a.txt", "eins\nzwei\ndrei\n");
  EXPECT_EQ(run("read_file", {{"path", "a.txt"}, {"offset", 2}, {"limit", INT64_MAX}}),
            "     2\tzwei\n     3\tdrei\n(Zeilen 2-3 von 3)\n");
}

// Windows device names are plain names on this system.
TEST_F(FileTools, DeviceNamesAreOrdinaryFiles) {
  for (const std::string name : {"aux.c", "con.h", "nul.txt", "COM1"}) {
    // The count in the message is lines written, so "a\n" reports 1.
    EXPECT_EQ(run("write_file", {{"path", name}, {"content", "a\n"}}), "Geschrieben: " + name + " (1 Zeilen)");
    EXPECT_EQ(run("edit_file", {{"path", name}, {"old_text", "a"}, {"new_text", "b"}}),
              "Geändert: " + name + " (1 Stelle(n))");
    EXPECT_EQ(run("read_file", {{"path", name}}), "     1\tb\n");
  }
}

// Leftovers of an interrupted write are varnix's own, never project content.
TEST_F(FileTools, TemporarySiblingsAreNeverShown) {
  write("a.txt", "nadel\n");
  write(".a.txt.varnix-0123456789ab", "nadel alt\n");
  write("sub/.b.txt.varnix-abcdef012345", "nadel alt\n");
  // A suffix that does not have that form is listed like any other file.
  write(".a.txt.varnix-notours", "nadel\n");
  // sub still appears even though its only file is hidden, and listing it gives "(leer)".
  EXPECT_EQ(run("list_dir", {{"path", ""}}), "sub/\n.a.txt.varnix-notours (6 B)\na.txt (6 B)");
  EXPECT_EQ(run("list_dir", {{"path", "sub"}}), "(leer)");
  // find_files and search skip the hidden leftovers too, even though their content matches the
  // pattern.
  for (const std::string& out : {run("find_files", {{"pattern", "**/*"}}), run("search", {{"pattern", "nadel"}})}) {
    EXPECT_NE(out.find("a.txt"), std::string::npos) << out;
    EXPECT_EQ(out.find("0123456789ab"), std::string::npos) << out;
    EXPECT_EQ(out.find("abcdef012345"), std::string::npos) << out;
  }
}

TEST_F(FileTools, ListDirOrdersFoldersFirstThenNamesIgnoringCase) {
  write("b.txt", "12345");
  write("A.txt", std::string(2048, 'a'));
  write("Zordner/x", "");
  write("aordner/y", "");
  write(".git/config", "");
  // .git is listed here, and folders sort without regard to case: aordner comes before Zordner.
  // 2048 bytes show as 2.0 KB.
  EXPECT_EQ(run("list_dir", {{"path", ""}}),
            ".git/\naordner/\nZordner/\nA.txt (2.0 KB)\nb.txt (5 B)");
  std::filesystem::create_directories(project / "leer");
  EXPECT_EQ(run("list_dir", {{"path", "leer"}}), "(leer)");
}

TEST_F(FileTools, WriteFileAsksOnlyWhenSomethingChangesAndKeepsCrlf) {
  EXPECT_EQ(run("write_file", {{"path", "neu/a.txt"}, {"content", "x\ny\n"}}), "Geschrieben: neu/a.txt (2 Zeilen)");
  // A new file asks once, with kind "write", a title giving the line count, and the path relative
  // to the project.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Kind, "write");
  EXPECT_EQ(asked[0].Title, "Neue Datei: neu/a.txt (2 Zeilen)");
  EXPECT_EQ(asked[0].Path, "neu/a.txt");
  // Writing the exact same content again reports no change and asks nothing.
  EXPECT_EQ(run("write_file", {{"path", "neu/a.txt"}, {"content", "x\ny\n"}}),
            "Unverändert: neu/a.txt hatte schon genau diesen Inhalt");
  EXPECT_EQ(asked.size(), 1u);

  write("win.txt", "a\r\nb\r\n");
  // The file uses CRLF, so content passed with LF is stored with CRLF. The request itself shows
  // the old and new text with plain breaks.
  EXPECT_EQ(run("write_file", {{"path", "win.txt"}, {"content", "a\nc\n"}}), "Geschrieben: win.txt (2 Zeilen)");
  EXPECT_EQ(read("win.txt"), "a\r\nc\r\n");
  EXPECT_EQ(asked.back().Title, "Datei überschreiben: win.txt (2 Zeilen)");
  EXPECT_EQ(asked.back().Old, "a\nb\n");
  EXPECT_EQ(asked.back().New, "a\nc\n");
  run("write_file", {{"path", "win.txt"}, {"content", "a\r\nc\nd"}});
  EXPECT_EQ(read("win.txt"), "a\r\nc\nd") << "content with a CRLF of its own is stored as passed";
}

TEST_F(FileTools, RefusalAndStaleFileWriteNothing) {
  write("a.txt", "alt\n");
  answer = {Decision::Refuse, ""};
  // A refusal returns an instruction to the model and leaves the file as it was.
  EXPECT_EQ(run("write_file", {{"path", "a.txt"}, {"content", "neu\n"}}),
            "FEHLER: Der Nutzer hat abgelehnt. Frag nach, was er stattdessen möchte.");
  EXPECT_EQ(read("a.txt"), "alt\n");
  answer = {Decision::Once, ""};
  // The user changes the file during the question, so the edit fails as stale and the user's text
  // stays.
  whileAsking = [&] { write("a.txt", "vom Nutzer geändert\n"); };
  EXPECT_EQ(run("edit_file", {{"path", "a.txt"}, {"old_text", "alt"}, {"new_text", "neu"}}),
            "FEHLER: Die Datei wurde inzwischen geändert. Neu lesen und noch einmal versuchen");
  EXPECT_EQ(read("a.txt"), "vom Nutzer geändert\n");
  // A file that did not exist at the check but appears during the question is stale as well and is
  // left untouched.
  whileAsking = [&] { write("b.txt", "plötzlich da"); };
  EXPECT_EQ(run("write_file", {{"path", "b.txt"}, {"content", "x"}}),
            "FEHLER: Die Datei wurde inzwischen geändert. Neu lesen und noch einmal versuchen");
  EXPECT_EQ(read("b.txt"), "plötzlich da");
}

TEST_F(FileTools, EditForgivesCopySlipsAndKeepsLineEnds) {
  write("a.go", "func a() {\n\treturn 1\n}\n");
  // old_text copied with read_file's line-number prefix still matches, and the prefix is also
  // removed from new_text.
  EXPECT_EQ(run("edit_file", {{"path", "a.go"}, {"old_text", "     2\t\treturn 1\n"}, {"new_text", "     2\t\treturn 2\n"}}),
            "Geändert: a.go (1 Stelle(n))");
  EXPECT_EQ(read("a.go"), "func a() {\n\treturn 2\n}\n");
  write("b.txt", "eins  \nzwei\t\ndrei\n");
  // Trailing blanks in the file do not block the match. The replaced lines take new_text as given,
  // so those blanks are gone afterwards.
  EXPECT_EQ(run("edit_file", {{"path", "b.txt"}, {"old_text", "eins\nzwei"}, {"new_text", "EINS\nZWEI"}}),
            "Geändert: b.txt (1 Stelle(n))");
  EXPECT_EQ(read("b.txt"), "EINS\nZWEI\ndrei\n");
  write("c.txt", "x\r\ny\r\nx\r\n");
  // With replace_all, an LF-only old_text matches both CRLF lines and the file keeps CRLF. The
  // request title says "2 Stellen", while the result says "2 Stelle(n)".
  EXPECT_EQ(run("edit_file", {{"path", "c.txt"}, {"old_text", "x\n"}, {"new_text", "z\n"}, {"replace_all", true}}),
            "Geändert: c.txt (2 Stelle(n))");
  EXPECT_EQ(read("c.txt"), "z\r\ny\r\nz\r\n");
  EXPECT_EQ(asked.back().Title, "Datei ändern: c.txt (2 Stellen)");
  EXPECT_EQ(asked.back().Old, "x\ny\nx\n");
}

TEST_F(FileTools, MixedLineEndsAreAskedWithPlainBreaksAndKept) {
  write("gemischt.txt", "a\r\nb\nc\r\n");
  EXPECT_EQ(run("edit_file", {{"path", "gemischt.txt"}, {"old_text", "b"}, {"new_text", "B"}}),
            "Geändert: gemischt.txt (1 Stelle(n))");
  ASSERT_EQ(asked.size(), 1u);
  // The question shows every line with a plain break. The file then keeps each line's own ending,
  // changing only the edited text.
  EXPECT_EQ(asked[0].Old, "a\nb\nc\n");
  EXPECT_EQ(asked[0].New, "a\nB\nc\n");
  EXPECT_EQ(read("gemischt.txt"), "a\r\nB\nc\r\n");
}

TEST_F(FileTools, EditFailuresChangeNothing) {
  write("a.txt", "a\nb\na\n");
  EXPECT_EQ(run("edit_file", {{"path", "a.txt"}, {"old_text", "a"}, {"new_text", "c"}}),
            "FEHLER: old_text kommt 2-mal vor. Mehr umgebenden Text angeben oder replace_all=true setzen");
  // An edit whose old and new text are equal is rejected as doing nothing.
  EXPECT_EQ(run("edit_file", {{"path", "a.txt"}, {"old_text", "b"}, {"new_text", "b"}}),
            "FEHLER: old_text und new_text sind gleich, es gibt nichts zu ändern");
  // Edit 1 alone would succeed, but edit 2 fails, so multi_edit writes neither and asks nothing.
  EXPECT_EQ(run("multi_edit", {{"path", "a.txt"},
                               {"edits", json::array({{{"old_text", "b"}, {"new_text", "B"}},
                                                      {{"old_text", "fehlt"}, {"new_text", "x"}}})}}),
            "FEHLER: Änderung 2: old_text wurde nicht gefunden. Datei mit read_file neu lesen und den Text exakt "
            "übernehmen (ohne Zeilennummern). Es wurde nichts geändert");
  EXPECT_EQ(read("a.txt"), "a\nb\na\n");
  EXPECT_TRUE(asked.empty());
}

TEST_F(FileTools, DeleteAndMoveAreRecordedAndUndoable) {
  auto checkpoints = openCheckpoints(dir.path() / "checkpoints");
  // With checkpoints and turn 3 set, deletes and moves in this turn are recorded for undo. OnFile
  // collects each path that is touched.
  tb.Checkpoints = checkpoints;
  tb.setTurn(3);
  std::vector<std::string> touched;
  tb.OnFile = [&](const std::string& p) { touched.push_back(p); };
  write("alt.txt", "inhalt\n");
  write("da.txt", "schon da");
  std::filesystem::create_directories(project / "ordner");

  EXPECT_EQ(run("delete_file", {{"path", "ordner"}}),
            "FEHLER: ordner ist keine normale Datei; Ordner löscht dieses Werkzeug nicht");
  // A move onto an existing file is refused, and the target keeps its content.
  EXPECT_EQ(run("move_file", {{"from", "alt.txt"}, {"to", "da.txt"}}), "FEHLER: da.txt gibt es schon");
  // Missing parent folders of the target are created.
  EXPECT_EQ(run("move_file", {{"from", "alt.txt"}, {"to", "neu/ort.txt"}}), "Verschoben: alt.txt → neu/ort.txt");
  EXPECT_EQ(asked.back().Title, "Datei verschieben: alt.txt → neu/ort.txt");
  EXPECT_FALSE(std::filesystem::exists(project / "alt.txt"));
  EXPECT_EQ(read("neu/ort.txt"), "inhalt\n");
  EXPECT_EQ(run("delete_file", {{"path", "da.txt"}}), "Gelöscht: da.txt");
  EXPECT_EQ(asked.back().Old, "schon da");
  // A move reports the target and then the source; a delete reports the deleted path.
  EXPECT_EQ(touched, (std::vector<std::string>{"neu/ort.txt", "alt.txt", "da.txt"}));

  // The resolver maps each recorded path back into the project, refusing any path that fails to
  // resolve there.
  PathResolver resolver = [this](const std::string& p) -> Result<BeneathPath> {
    auto resolved = resolve(project, p);
    if (!resolved) return fail(resolved.error());
    return beneathOf(project, *resolved);
  };
  // Undoing from turn 3 puts the moved file back, removes its target and restores the deleted
  // file.
  auto undone = checkpoints->undo(fromTurn(3), resolver);
  ASSERT_TRUE(undone.has_value()) << undone.error().text();
  EXPECT_EQ(read("alt.txt"), "inhalt\n");
  EXPECT_FALSE(std::filesystem::exists(project / "neu/ort.txt"));
  EXPECT_EQ(read("da.txt"), "schon da");
}

TEST_F(FileTools, MoveOntoProtectedTargetMayNotBeRemembered) {
  write("notes.md", "x");
  tb.SetMode("auto");
  EXPECT_EQ(run("move_file", {{"from", "notes.md"}, {"to", "VARNIX.md"}}), "Verschoben: notes.md → VARNIX.md");
  // VARNIX.md is protected: even auto mode asks, and NoAlways is set on the request.
  ASSERT_EQ(asked.size(), 1u) << "auto mode still asks for a protected target";
  EXPECT_TRUE(asked[0].NoAlways);
}

TEST_F(FileTools, TypoNoteAfterWritingBrokenJson) {
  const std::string out = run("write_file", {{"path", "daten.json"}, {"content", "{\n  \"a\": 1,\n}\n"}});
  EXPECT_TRUE(out.starts_with("Geschrieben: daten.json (3 Zeilen)\nACHTUNG, Tippfehler im Code, Zeile 3: ungültiges JSON, "))
      << out;
  EXPECT_TRUE(out.ends_with("\nBehebe das als Nächstes.")) << out;
}

}  // namespace
}  // namespace varnix
