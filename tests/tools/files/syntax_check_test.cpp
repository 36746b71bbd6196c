/*
 * Tests syntax, which returns either an empty string or a note in the exact form built by note,
 * for JSON, JavaScript, Python and Go files. It also tests runChecker and findOnPath. JSON is
 * checked without any outside program, while the other languages need node, python3 or gofmt on
 * the search path, and their tests skip when that program is missing. The SyntaxTest fixture
 * writes files into a temporary folder and can place executable shell scripts in a bin folder that
 * tests put on PATH with ScopedEnv.
 */
#include "tools/files/syntax_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <vector>

#include "platform/child_env.h"
#include "support/temp_dir.h"
#include "tools/files/checker_run.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;

// Builds the complete expected note for a given line and message, including its leading and
// trailing text.
std::string note(const std::string& line, const std::string& message) {
  return "\nACHTUNG, Tippfehler im Code, Zeile " + line + ": " + message + "\nBehebe das als Nächstes.";
}

class SyntaxTest : public ::testing::Test {
 protected:
  testing::TempDir dir;

  // Writes the bytes unchanged, in binary mode, and returns the file as a BeneathPath of the
  // temporary folder.
  BeneathPath put(const std::string& name, std::string_view data) {
    std::ofstream(dir / name, std::ios::binary) << data;
    return BeneathPath{dir.path(), name};
  }
  // A folder of stand-in programs that comes first on the search path.
  fs::path program(const std::string& name, const std::string& script) {
    fs::create_directories(dir / "bin");
    const fs::path p = dir / "bin" / name;
    std::ofstream(p) << "#!/bin/sh\n" << script << "\n";
    // 0755 makes the script executable, which findOnPath requires.
    fs::permissions(p, fs::perms(0755));
    return p;
  }
};

TEST_F(SyntaxTest, JsonErrorsNameTheirLine) {
  const std::string bad = syntax(put("daten.json", "{\n  \"a\": 1,\n  \"b\": \n}\n"));
  EXPECT_TRUE(bad.starts_with("\nACHTUNG, Tippfehler im Code, Zeile 4: ungültiges JSON, ")) << bad;
  EXPECT_TRUE(bad.ends_with("\nBehebe das als Nächstes.")) << bad;
  // The JSON library's own exception text is kept out of the note.
  EXPECT_EQ(bad.find("[json.exception"), std::string::npos) << bad;

  EXPECT_EQ(syntax(put("ok.JSON", "{\"a\": [1, 2, {\"b\": null}]}")), "");
  // tsconfig.json and names like jsconfig.base.json may contain comments.
  EXPECT_EQ(syntax(put("tsconfig.json", "{ // comments allowed\n}")), "");
  EXPECT_EQ(syntax(put("jsconfig.base.json", "{ /* too */ }")), "");
  EXPECT_TRUE(syntax(put("leer.json", "")).starts_with("\nACHTUNG, Tippfehler im Code, Zeile 1: ungültiges JSON, "));
  // Only JSON extensions are checked as JSON, and a missing file gives no note.
  EXPECT_EQ(syntax(put("notes.txt", "{ kaputt")), "");
  EXPECT_EQ(syntax(BeneathPath{dir.path(), "fehlt.json"}), "");
}

// A file in Latin-1 is no typo; a real fault in one still is.
TEST_F(SyntaxTest, JsonInLatin1IsCheckedForSyntaxOnly) {
  // Bytes that are not valid UTF-8 inside string values cause no note.
  EXPECT_EQ(syntax(put("latin1.json", "{\"name\": \"M\xFCller\", \"ort\": \"K\xF6ln\"}\n")), "");
  const std::string bad = syntax(put("latin1-kaputt.json", "{\"name\": \"M\xFCller\",\n\"ort\": }\n"));
  EXPECT_EQ(bad, note("2", "ungültiges JSON, unerwartetes Zeichen (Spalte 8)"));
}

TEST_F(SyntaxTest, FilesAboveTwoMegabytesAreNotChecked) {
  std::string big = "[";
  // "[" plus 2097152 spaces is 2097153 bytes, one over 2 MiB, so the file is not checked.
  big.append(2097152, ' ');
  EXPECT_EQ(syntax(put("gross.json", big)), "");
  // Cut to exactly 2097152 bytes, the file is checked, and the unclosed bracket is reported.
  big.resize(2097152);
  EXPECT_NE(syntax(put("gerade.json", big)), "");
}

TEST_F(SyntaxTest, JavaScriptThroughNode) {
  if (!findOnPath("node")) GTEST_SKIP() << "node is not installed";
  const std::string bad = syntax(put("app.js", "const a = 1;\nconst b = ;\n"));
  EXPECT_TRUE(bad.starts_with("\nACHTUNG, Tippfehler im Code, Zeile 2: SyntaxError: ")) << bad;
  EXPECT_EQ(syntax(put("gut.mjs", "export const a = 1;\n")), "");
  // A .js file using import and export is accepted.
  EXPECT_EQ(syntax(put("modul.js", "import x from './x.js';\nexport default x;\n")), "") << "module syntax is no typo";
  EXPECT_EQ(syntax(put("gut.cjs", "module.exports = () => 1;\n")), "");
}

TEST_F(SyntaxTest, PythonAndItsFallbackName) {
  const auto python3 = findOnPath("python3");
  if (!python3) GTEST_SKIP() << "python3 is not installed";
  const BeneathPath bad = put("skript.py", "x = 1\ndef f(:\n    pass\n");
  const std::string found = syntax(bad);
  EXPECT_TRUE(found.starts_with("\nACHTUNG, Tippfehler im Code, Zeile 2: ")) << found;
  EXPECT_EQ(syntax(put("ok.py", "def f():\n    return 1\n")), "");
  EXPECT_EQ(syntax(put("einzug.py", "def f():\n    x = 1\n  y = 2\n")),
            note("3", "unindent does not match any outer indentation level"));

  // Only "python3" on the search path: it stands in for "python".
  fs::create_directories(dir / "nur3");
  // The folder holds only a link to the real python3, and PATH is limited to it. The check must
  // still find the same fault as before.
  fs::create_symlink(fs::canonical("/usr/bin/python3"), dir / "nur3/python3");
  testing::ScopedEnv path("PATH", (dir / "nur3").c_str());
  ASSERT_FALSE(findOnPath("python"));
  EXPECT_EQ(syntax(bad), found);
}

TEST_F(SyntaxTest, GoThroughGofmtWhenItIsThere) {
  const BeneathPath code = put("main.go", "package main\nfunc main() {\n");
  {
    // PATH holds only a folder without gofmt, so the Go file gets no note.
    testing::ScopedEnv path("PATH", (dir / "bin").c_str());
    EXPECT_EQ(syntax(code), "") << "no gofmt, no note";
  }
  // Stand-in speaking gofmt's error format: path:line:column: message, status 2.
  program("gofmt", "echo \"$3:3:1: expected '}', found 'EOF'\" >&2\necho \"$3:9:1: second\" >&2\nexit 2");
  testing::ScopedEnv path("PATH", (dir / "bin").c_str());
  EXPECT_EQ(syntax(code), note("3", "expected '}', found 'EOF'"));

  program("gofmt", "echo 'gofmt: unbekannte Form' >&2\nexit 2");
  // Output in an unknown form gives no note, even with exit status 2.
  EXPECT_EQ(syntax(code), "") << "another shape gives no note";
  program("gofmt", "echo \"$3:3:1: kein Fehler\"\nexit 0");
  // Exit status 0 gives no note, even if the output looks like an error.
  EXPECT_EQ(syntax(code), "") << "a clean run gives no note";

  const std::string longMessage(500, 'x');
  program("gofmt", "echo \"$3:7:2: " + longMessage + "\" >&2\nexit 2");
  const std::string cut = syntax(code);
  // "Zeile 7: " is 9 characters, so start points at the message.
  const size_t start = cut.find("Zeile 7: ") + 9;
  const std::string message = cut.substr(start, cut.find('\n', start) - start);
  // A 500-byte message is cut to 300 bytes and followed by "…".
  EXPECT_EQ(message, std::string(300, 'x') + "…") << "cut to 300 bytes";
}

TEST(CheckerRun, CollectsOutputStatusAndTimeOuts) {
  // The checker runs in the system temporary folder, as pwd shows. Its standard output and
  // standard error are collected together, in order.
  auto ok = runChecker("/bin/sh", {"-c", "pwd; echo fehler >&2; exit 0"}, std::chrono::seconds(5));
  EXPECT_TRUE(ok.started);
  EXPECT_FALSE(ok.failed);
  EXPECT_EQ(ok.output, fs::temp_directory_path().string() + "\nfehler\n");

  auto bad = runChecker("/bin/sh", {"-c", "echo kaputt; exit 3"}, std::chrono::seconds(5));
  // A nonzero exit sets failed and keeps the output.
  EXPECT_TRUE(bad.failed);
  EXPECT_EQ(bad.output, "kaputt\n");

  auto slow = runChecker("/bin/sh", {"-c", "sleep 30"}, std::chrono::milliseconds(200));
  // A timeout sets timedOut but not failed.
  EXPECT_TRUE(slow.timedOut);
  EXPECT_FALSE(slow.failed);

  auto chatty = runChecker("/bin/sh", {"-c", "head -c 1000000 /dev/zero; exit 1"}, std::chrono::seconds(5));
  EXPECT_TRUE(chatty.failed);
  // 1000000 bytes of output are cut to 256 KiB.
  EXPECT_EQ(chatty.output.size(), 256u * 1024);

  // A program that cannot be started leaves started false.
  EXPECT_FALSE(runChecker("/gibt/es/nicht", {}, std::chrono::seconds(1)).started);
}

// A checker is a program of the project's tool chain; varnix's key is none of its business.
TEST(CheckerRun, SeesNoCredentialOfVarnix) {
  std::vector<std::unique_ptr<testing::ScopedEnv>> keys;
  // Each variable in kOwnCredentialVariables is set to a marker value. Other variables must still
  // reach the child.
  for (std::string_view name : kOwnCredentialVariables) {
    keys.push_back(std::make_unique<testing::ScopedEnv>(std::string(name), "geheim-pruefer"));
  }
  testing::ScopedEnv own("VARNIX_TEST_EIGENES", "bleibt");
  auto run = runChecker("/usr/bin/env", {}, std::chrono::seconds(5));
  ASSERT_TRUE(run.started);
  EXPECT_NE(run.output.find("VARNIX_TEST_EIGENES=bleibt\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("geheim-pruefer"), std::string::npos) << run.output;
}

TEST(FindOnPath, OnlyExecutableFilesOnTheSearchPath) {
  testing::TempDir dir;
  std::ofstream(dir / "werkzeug") << "#!/bin/sh\n";
  std::ofstream(dir / "text") << "nur Text";
  fs::permissions(dir / "werkzeug", fs::perms(0755));
  fs::create_directories(dir / "ordner");
  // PATH has empty entries and a folder that does not exist, and neither stops the search.
  testing::ScopedEnv path("PATH", ("::" + dir.path().string() + ":/nirgends").c_str());
  EXPECT_EQ(findOnPath("werkzeug"), (dir / "werkzeug").string());
  // Only an executable regular file is found. Plain text, a folder, a missing name, a name
  // containing a slash and an empty name are not.
  EXPECT_FALSE(findOnPath("text"));
  EXPECT_FALSE(findOnPath("ordner"));
  EXPECT_FALSE(findOnPath("fehlt"));
  EXPECT_FALSE(findOnPath("../werkzeug"));
  EXPECT_FALSE(findOnPath(""));
}

}  // namespace
}  // namespace varnix
