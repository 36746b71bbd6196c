/*
 * Tests the outline feature. kDeclarationPattern picks declaration-like lines across many
 * languages. outline renders one file as a header with its line count, followed by numbered
 * declaration lines within a character budget. outlines collects the outlines of files named in
 * tool-call arguments of a message history, newest first, while the budget lasts. Files that are
 * too big or binary, missing, outside the project, folders or pipes give an empty string.
 */
#include "search/outline.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include "project.h"

namespace varnix {
namespace {

using testing::Project;

struct DeclarationCase {
  const char* line;
  bool declaration;
};

TEST(Outline, DeclarationPatternPerLanguage) {
  // Up to four blanks of indentation are allowed and Markdown headings stop at level three.
  // Separator comments need a run of at least three dashes or equals signs. Keywords count only as
  // whole words at the line start, so classic and return function do not match.
  const DeclarationCase cases[] = {
      {"function handle(req) {", true},                 // JavaScript
      {"export default async function main() {", true},
      {"export const load = async (x) => {", true},
      {"const add = (a, b) => a + b", true},
      {"let f = x => x", true},
      {"const ROUTES = [", true},
      {"export const CONFIG = {", true},
      {"const value = 3", false},
      {"class Server {", true},
      {"interface Props {", true},                      // TypeScript
      {"type Id = string", true},
      {"enum Color {", true},
      {"func (s *Server) Start() error {", true},        // Go
      {"type Server struct {", true},
      {"def parse(text):", true},                       // Python
      {"    async def fetch(self):", true},
      {"pub fn new() -> Self {", true},                 // Rust
      {"impl Display for Point {", true},
      {"pub struct Point {", true},
      {"module Helpers", true},                         // Ruby
      {"public static void main(String[] args) {", false},
      {"public class App {", true},                     // Java, C#
      {"internal abstract class Base {", true},
      {"struct Node {", true},                          // C, C++
      {"# Title", true},                                // Markdown
      {"### Third level", true},
      {"#### Fourth level", false},
      {"#hashtag", false},
      {"// ----- Helpers -----", true},                 // separators
      {"# ===", true},
      {"/* --- */", true},
      {"// -- short", false},
      {"     function tooDeep() {", false},             // five blanks
      {"    function fourBlanks() {", true},
      {"return function() {}", false},
      {"classic = 1", false},
  };
  // The pattern is compiled with default RE2 options and tested with PartialMatch, so it must
  // anchor itself wherever the line start matters.
  const RE2 re(kDeclarationPattern);
  ASSERT_TRUE(re.ok()) << re.error();
  for (const DeclarationCase& c : cases) EXPECT_EQ(RE2::PartialMatch(c.line, re), c.declaration) << c.line;
}

TEST(Outline, MarkdownHeadingsWithLineNumbers) {
  Project p;
  // The six CRLF lines each end in a break, so the count of 7 includes the empty line after the
  // last break. The listed lines show no CR, and the level-four heading is left out.
  p.put("docs/guide.md", "# Guide\r\n\r\nText\r\n## Setup\r\n#### Deep\r\n### Run it\r\n");
  EXPECT_EQ(outline(p.resolver(), "docs/guide.md", 3000),
            "docs/guide.md (7 Zeilen)\n  1: # Guide\n  4: ## Setup\n  6: ### Run it");
}

TEST(Outline, LongLinesAreCutAndTheLimitEndsTheList) {
  Project p;
  const std::string name(80, 'n');
  p.put("a.js", "function " + name + "() {}\nfunction b() {}\nfunction c() {}\n");
  // The 80-character name is cut after 61 n, so "function " plus the kept name gives 70 characters
  // before the ellipsis.
  const std::string first = "\n  1: function " + std::string(61, 'n') + "…";
  EXPECT_EQ(outline(p.resolver(), "a.js", 3000), "a.js (4 Zeilen)" + first + "\n  2: function b() {}\n  3: function c() {}");
  // Longer than the limit after the first entry: the rest becomes "…".
  EXPECT_EQ(outline(p.resolver(), "a.js", 20), "a.js (4 Zeilen)" + first + "\n  …");
  // A budget of 0 leaves room for no entry at all, only the header and the ellipsis.
  EXPECT_EQ(outline(p.resolver(), "a.js", 0), "a.js (4 Zeilen)\n  …");
}

TEST(Outline, NothingForFilesThatCannotBeOutlined) {
  Project p;
  // The "# Title\n" prefix is 8 bytes, so big.md is 8 bytes over kOutlineMaxFileSize and limit.md
  // is exactly at it; only limit.md is outlined.
  p.put("big.md", "# Title\n" + std::string(kOutlineMaxFileSize, 'x'));
  p.put("limit.md", "# Title\n" + std::string(kOutlineMaxFileSize - 8, 'x'));
  // The explicit length of 9 keeps the trailing NUL byte in the file, and that file gets no
  // outline.
  p.put("bin.dat", std::string("# Title\n\0", 9));
  p.put("plain.txt", "no declarations\n");
  EXPECT_EQ(outline(p.resolver(), "big.md", 3000), "");
  EXPECT_EQ(outline(p.resolver(), "limit.md", 3000), "limit.md (2 Zeilen)\n  1: # Title");
  EXPECT_EQ(outline(p.resolver(), "bin.dat", 3000), "");
  EXPECT_EQ(outline(p.resolver(), "missing.md", 3000), "");
  EXPECT_EQ(outline(p.resolver(), "../outside.md", 3000), "");
  EXPECT_EQ(outline(p.resolver(), "docs", 3000), "");
  // A readable file without declarations still gets its header, unlike the cases above, which give
  // nothing.
  EXPECT_EQ(outline(p.resolver(), "plain.txt", 3000), "plain.txt (2 Zeilen)");
  // A named pipe nobody writes to is passed over, not waited on.
  ASSERT_EQ(::mkfifo((p.root() / "pipe.md").c_str(), 0600), 0);
  EXPECT_EQ(outline(p.resolver(), "pipe.md", 3000), "");
}

Message toolResult(std::string text) {
  Message m;
  m.Role = "tool";
  m.Content = std::move(text);
  return m;
}

Message callMessage(std::vector<std::pair<std::string, std::string>> calls) {
  Message m;
  m.Role = "assistant";
  // Every call shares the id "id" and the type "function"; only the name and the arguments vary
  // between cases.
  for (auto& [name, args] : calls) m.ToolCalls.push_back({"id", "function", {name, args}});
  return m;
}

TEST(Outlines, NewestFilesFirstWithinTheBudget) {
  Project p;
  for (const char* f : {"a.go", "b.go", "c.go", "d.go", "e.go"}) p.put(f, "func X() {}\n");
  // The newest message repeats e.go and adds calls whose arguments are not JSON, hold an empty or
  // numeric path, or name a missing file. The expected result lists e.go once and none of the
  // others, and a.go, read only in the oldest message, is absent.
  const std::vector<Message> messages = {
      callMessage({{"read_file", R"({"path":"a.go"})"}}),
      callMessage({{"write_file", R"({"path":"b.go","content":"x"})"}, {"search", R"({"pattern":"x","path":"c.go"})"}}),
      callMessage({{"edit_file", R"({"PATH":"c.go"})"}, {"multi_edit", R"({"path":"d.go"})"}}),
      toolResult("result"),
      callMessage({{"read_file", R"({"path":"e.go"})"}, {"read_file", R"({"path":"e.go"})"}, {"read_file", "not json"},
                   {"read_file", R"({"path":""})"}, {"read_file", R"({"path":7})"}, {"read_file", R"({"path":"gone.go"})"}}),
  };
  // Each file holds one declaration on its first line and ends in a break, so every outline is its
  // name followed by this shared suffix.
  const std::string one = " (2 Zeilen)\n  1: func X() {}";
  // Four files, newest first; the check comes before each message, so the
  // two calls of the third message both count.
  EXPECT_EQ(outlines(p.resolver(), messages, 100000), "e.go" + one + "\nc.go" + one + "\nd.go" + one + "\nb.go" + one);
  // Each outline costs its length: with 330 left only the newest fits before
  // the budget falls to 300.
  EXPECT_EQ(outlines(p.resolver(), messages, 330), "e.go" + one);
  // With exactly 300 nothing is listed, while 330 fits one short outline, so the cut-off lies
  // between the two.
  EXPECT_EQ(outlines(p.resolver(), messages, 300), "");
  // An empty history gives an empty string, with no header or note.
  EXPECT_EQ(outlines(p.resolver(), {}, 100000), "");
}

}  // namespace
}  // namespace varnix
