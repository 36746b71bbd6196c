/*
 * Tests search, which runs a regular expression over the files below the project root or a given
 * path, optionally narrowed by a file-name glob and by case folding. Each hit prints as path:line:
 * trimmed text, in walk order. The output is capped at 200 hits plus a note, long lines are cut on
 * a character boundary, and files that are too large or binary are skipped. run passes pattern,
 * path, glob and case flag as one options value; hits also records any error and returns the text.
 */
#include "search/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "project.h"

namespace varnix {
namespace {

using testing::Project;

Result<std::string> run(const Project& p, std::string pattern, std::string path = "", std::string glob = "",
                        bool ignoreCase = false, const Context& ctx = Context::background()) {
  // The braces build the options in the order pattern, path, glob, ignoreCase.
  return search(ctx, p.root(), p.resolver(), {std::move(pattern), std::move(path), std::move(glob), ignoreCase});
}

std::string hits(const Project& p, std::string pattern, std::string path = "", std::string glob = "",
                 bool ignoreCase = false) {
  auto out = run(p, std::move(pattern), std::move(path), std::move(glob), ignoreCase);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().text());
  return out.value_or("");
}

TEST(Search, HitsInWalkOrderWithLineNumbersAndTrimmedText) {
  Project p;
  p.put("b.txt", "one\n\t  needle here  \nthree needle\n");
  p.put("a/z.txt", "needle\n");
  p.put("a.txt", "no\nneedle\n");
  EXPECT_EQ(hits(p, "needle"), "a/z.txt:1: needle\na.txt:2: needle\nb.txt:2: needle here\nb.txt:3: three needle\n");
  EXPECT_EQ(hits(p, "nothing"), "Keine Treffer.");
}

TEST(Search, IgnoreCaseAndFileGlob) {
  Project p;
  p.put("main.go", "func Handler() {}\n");
  p.put("lib/util.go", "// handler for x\n");
  p.put("notes.md", "handler\n");
  EXPECT_EQ(hits(p, "HANDLER"), "Keine Treffer.");
  EXPECT_EQ(hits(p, "HANDLER", "", "", true), "lib/util.go:1: // handler for x\nmain.go:1: func Handler() {}\nnotes.md:1: handler\n");
  EXPECT_EQ(hits(p, "andler", "", "*.go"), "lib/util.go:1: // handler for x\nmain.go:1: func Handler() {}\n");
  EXPECT_EQ(hits(p, "andler", "", "*.GO"), "Keine Treffer.");
  // The file glob is case-sensitive here, unlike findFiles' pattern, and a malformed glob selects
  // no file rather than failing.
  EXPECT_EQ(hits(p, "andler", "", "[malformed"), "Keine Treffer.");
}

TEST(Search, PathNamesAFolderOrASingleFile) {
  Project p;
  p.put("src/a.txt", "x\n");
  p.put("src/b.txt", "x\n");
  p.put("other.txt", "x\n");
  // A folder path limits the walk to that folder, and printed paths stay relative to the project
  // root.
  EXPECT_EQ(hits(p, "x", "src"), "src/a.txt:1: x\nsrc/b.txt:1: x\n");
  EXPECT_EQ(hits(p, "x", "src/b.txt"), "src/b.txt:1: x\n");
  // The ./ segment is normalized away before printing.
  EXPECT_EQ(hits(p, "x", "src/./b.txt"), "src/b.txt:1: x\n");
  EXPECT_EQ(hits(p, "x", "src/b.txt", "*.md"), "Keine Treffer.");
  // A path that does not exist gives no hits, not an error.
  EXPECT_EQ(hits(p, "x", "missing"), "Keine Treffer.");
}

TEST(Search, Errors) {
  Project p;
  p.put("a.txt", "x\n");
  auto bad = run(p, "a(b");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().text().starts_with("ungültiger regulärer Ausdruck: missing )")) << bad.error().text();
  // The expression is checked before the path.
  EXPECT_TRUE(run(p, "a(b", "../x").error().text().starts_with("ungültiger regulärer Ausdruck"));
  // With a valid expression, the path check reports the outside path in its error text.
  auto outside = run(p, "x", "../x");
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().text(), "../x liegt außerhalb des Projektordners");
}

TEST(Search, StopsAfter200Hits) {
  Project p;
  std::string many;
  for (int i = 1; i <= 150; ++i) many += "hit " + std::to_string(i) + "\n";
  p.put("a.txt", many);
  p.put("b.txt", many);
  const std::string out = hits(p, "hit");
  // 200 hit lines plus the note give 201 line breaks; a.txt supplies 150 hits and b.txt the other
  // 50.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 201);
  EXPECT_TRUE(out.ends_with("b.txt:50: hit 50\n... (Trefferlimit erreicht, Suche eingrenzen)\n"));

  // Exactly 200 hits also end with the note.
  Project q;
  std::string two;
  for (int i = 0; i < 200; ++i) two += "hit\n";
  q.put("a.txt", two);
  EXPECT_TRUE(hits(q, "hit").ends_with("a.txt:200: hit\n... (Trefferlimit erreicht, Suche eingrenzen)\n"));
}

TEST(Search, LinesKeepTheirCarriageReturnWhileTested) {
  Project p;
  p.put("crlf.txt", "alpha\r\nbeta\r\n");
  p.put("lf.txt", "alpha\nbeta\n");
  EXPECT_EQ(hits(p, "a$"), "lf.txt:1: alpha\nlf.txt:2: beta\n");
  // Only the pattern with \r before $ hits the CRLF file, so the \r stays on the line during
  // matching, though the printed text has it trimmed.
  EXPECT_EQ(hits(p, "a\\r$"), "crlf.txt:1: alpha\ncrlf.txt:2: beta\n");
  EXPECT_EQ(hits(p, "^beta"), "crlf.txt:2: beta\nlf.txt:2: beta\n");
}

TEST(Search, SizeAndBinaryRules) {
  Project p;
  // A file of exactly kSearchMaxFileSize bytes is searched; one byte more and it is skipped.
  std::string limit(kSearchMaxFileSize, 'x');
  limit.replace(0, 6, "needle");
  p.put("at_limit.txt", limit);
  p.put("above_limit.txt", limit + "x");
  std::string binary = "needle\n" + std::string(100, 'x');
  binary[50] = '\0';
  p.put("binary.bin", binary);
  // A NUL after 8000 bytes does not get the file skipped, while binary.bin, with a NUL at byte 50,
  // yields no hit.
  std::string late(8000, 'x');
  late += std::string(1, '\0') + "\nneedle\n";
  p.put("late_zero.txt", late);
  const std::string out = hits(p, "needle");
  EXPECT_TRUE(out.starts_with("at_limit.txt:1: needle")) << out.substr(0, 40);
  EXPECT_TRUE(out.ends_with("\nlate_zero.txt:2: needle\n"));
  // Two line breaks mean exactly two hits: at_limit.txt and late_zero.txt.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

TEST(Search, LongLinesAreCutOnACharacterBoundary) {
  Project p;
  // "needle " is 7 bytes and the 292 a's bring the line to 299, so a 300-byte cut would split the
  // two-byte ü. The cut backs off to 299 bytes and adds the ellipsis.
  std::string line = "needle " + std::string(292, 'a') + "ü" + "tail";  // "ü" spans bytes 300 and 301
  p.put("a.txt", line + "\n");
  EXPECT_EQ(hits(p, "needle"), "a.txt:1: needle " + std::string(292, 'a') + "…\n");
  // A line of exactly 300 bytes is printed whole, with no ellipsis.
  std::string exact = "needle " + std::string(293, 'a');
  p.put("a.txt", exact + "\n");
  EXPECT_EQ(hits(p, "needle"), "a.txt:1: " + exact + "\n");
}

struct LineCase {
  const char* name;
  const char* text;
  const char* pattern;
  bool ignoreCase;
  const char* expected;
};

// Patterns that take each way of finding lines, at the edges where a search
// over the whole buffer could differ from testing every line on its own.
TEST(Search, EveryLineTestedOnItsOwn) {
  // Line numbers start at 1 in the single file named f. An empty file still has one line, and an
  // empty pattern hits every line, including a last line without a break.
  const LineCase cases[] = {
      {"no match across lines", "a\nb\n", "a\\sb", false, "Keine Treffer."},
      {"dot-all does not reach the next line", "a\nb\n", "(?s)a.b", false, "Keine Treffer."},
      {"negated class does not eat the line break", "ab\nxb\n", "a[^x]*b", false, "f:1: ab\n"},
      {"empty line after the last break", "a\n", "^$", false, "f:2: \n"},
      {"empty file has one empty line", "", "^$", false, "f:1: \n"},
      {"empty pattern matches every line", "a\nb", "", false, "f:1: a\nf:2: b\n"},
      {"text start means line start", "x\nab\n", "\\Aab", false, "f:2: ab\n"},
      {"text end means line end", "ab\nabc\n", "ab\\z", false, "f:1: ab\n"},
      {"multi-line flag switched off", "x\nab\n", "(?-m)^ab$", false, "f:2: ab\n"},
      {"word boundary at line start", "x\nword\n", "\\bword", false, "f:2: word\n"},
      {"escaped literal", "a.b\naxb\n", "a\\.b", false, "f:1: a.b\n"},
      {"literal with a carriage return", "ab\r\nab\n", "b\r", false, "f:1: ab\n"},
      {"literal found twice in one line counts once", "aa aa\n", "aa", false, "f:1: aa aa\n"},
      {"case folded literal", "XyZ\nxyz\nxz\n", "xYz", true, "f:1: XyZ\nf:2: xyz\n"},
      {"Kelvin sign folds to k", "\xE2\x84\xAAind\nkind\n", "KIND", true, "f:1: \xE2\x84\xAAind\nf:2: kind\n"},
      {"long s folds to s", "\xC5\xBF" "et\n", "SET", true, "f:1: \xC5\xBF" "et\n"},
      {"umlaut folds", "GRÖSSE\n", "grösse", true, "f:1: GRÖSSE\n"},
      {"no fold without ignore case", "Kind\n", "kind", false, "Keine Treffer."},
      {"Kelvin sign in an expression", "\xE2\x84\xAA" "ind7\nkind7\n", "\xE2\x84\xAA" "ind\\d", false,
       "f:1: \xE2\x84\xAA" "ind7\n"},
      {"regex hits on several lines", "foo1\nbar\nfoo22\n", "foo\\d+", false, "f:1: foo1\nf:3: foo22\n"},
  };
  for (const LineCase& c : cases) {
    Project p;
    p.put("f", c.text);
    // A fresh project for each case keeps one file under the root, so every hit is printed as f.
    EXPECT_EQ(hits(p, c.pattern, "", "", c.ignoreCase), c.expected) << c.name;
  }
}

TEST(Search, CancelledSearchFails) {
  Project p;
  p.put("a.txt", "x\n");
  Context ctx = Context::background().withCancel();
  ctx.cancel();
  // The context is cancelled before the call, so the search fails with Cancelled instead of
  // returning hits.
  auto out = run(p, "x", "", "", false, ctx);
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().is(ErrorKind::Cancelled));
}

}  // namespace
}  // namespace varnix
