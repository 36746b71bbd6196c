/*
 * Tests locate and applyEdit. locate tries an exact match first, then old_text with read_file
 * line-number prefixes removed, then a loose line-by-line match that ignores trailing blanks and
 * carriage returns. It returns the text actually found in the file, the matching replacement and
 * the number of matches. applyEdit replaces one match, or every match when asked, and fails
 * without changing anything when that is not possible.
 */
#include "tools/files/text_edit.h"

#include <gtest/gtest.h>

namespace varnix {
namespace {

constexpr const char* kNotFound =
    "old_text wurde nicht gefunden. Datei mit read_file neu lesen und den Text exakt übernehmen (ohne Zeilennummern)";

TEST(Locate, ThreeTriesInOrder) {
  struct Case {
    const char* name;
    std::string text, old, repl;
    Located want;
  };
  // Each case gives the file text, old_text and new_text, followed by the expected file text,
  // replacement and match count.
  const Case cases[] = {
      {"exact", "a\nb\nc\n", "b\n", "B\n", {"b\n", "B\n", 1}},
      {"exact twice", "x = 1\nx = 1\n", "x = 1", "y", {"x = 1", "y", 2}},
      {"line numbers of the reader", "def f():\n    return 1\n", "     1\tdef f():\n     2\t    return 1\n",
       "     1\tdef g():\n     2\t    return 2\n", {"def f():\n    return 1\n", "def g():\n    return 2\n", 1}},
      {"numbers only on some lines are text", "1\tx\n", "1\tx\ny", "z", {"1\tx\ny", "z", 0}},
      {"blanks at line ends", "if a:  \n\tb()\t\nc\n", "if a:\n\tb()\n", "if z:\n\tb()\n",
       {"if a:  \n\tb()\t", "if z:\n\tb()", 1}},
      {"carriage returns at line ends", "one\r\ntwo\r\n", "one\ntwo", "eins\nzwei", {"one\r\ntwo\r", "eins\nzwei", 1}},
      {"numbered and loose", "a  \nb\n", "   10\ta\n   11\tb\n", "   10\tA\n", {"a  \nb", "A", 1}},
      {"loose match at two places", "a \nb\na\t\nb\n", "a\nb", "c", {"a\nb", "c", 2}},
      {"blank single line never matches loosely", "x\n  \ny\n", " \t", "z", {" \t", "z", 0}},
      {"nowhere", "abc", "xyz", "q", {"xyz", "q", 0}},
  };
  for (const auto& c : cases) {
    const Located got = locate(c.text, c.old, c.repl);
    EXPECT_EQ(got.oldText, c.want.oldText) << c.name;
    EXPECT_EQ(got.newText, c.want.newText) << c.name;
    EXPECT_EQ(got.count, c.want.count) << c.name;
  }
}

TEST(ApplyEdit, ReplacesOnceOrEverywhere) {
  auto once = applyEdit("alpha beta gamma", "beta", "BETA", false);
  ASSERT_TRUE(once);
  EXPECT_EQ(once->text, "alpha BETA gamma");
  EXPECT_EQ(once->count, 1);

  auto all = applyEdit("x=1; x=1; x=2", "x=1", "y=1", true);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->text, "y=1; y=1; x=2");
  EXPECT_EQ(all->count, 2);

  // Occurrences do not overlap: "aa" stands twice in "aaaa", not three times.
  auto runs = applyEdit("aaaa", "aa", "b", true);
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->text, "bb");

  // The trailing blanks after "def f():" are matched loosely and disappear along with the replaced
  // span.
  auto loose = applyEdit("def f():  \n    pass\n", "def f():\n    pass", "def g():\n    pass", false);
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->text, "def g():\n    pass\n");
}

TEST(ApplyEdit, ErrorsChangeNothing) {
  const std::pair<Result<Edited>, std::string> cases[] = {
      {applyEdit("abc", "", "x", false), "old_text ist leer; für neue Dateien write_file verwenden"},
      {applyEdit("abc", "zzz", "x", false), kNotFound},
      {applyEdit("ab ab ab", "ab", "x", false),
       "old_text kommt 3-mal vor. Mehr umgebenden Text angeben oder replace_all=true setzen"},
      {applyEdit("a \nb\na\t\nb\n", "a\nb", "c", false),
       "old_text kommt 2-mal vor. Mehr umgebenden Text angeben oder replace_all=true setzen"},
      // Loose matches at several places name no single text to replace.
      {applyEdit("a \nb\na\t\nb\n", "a\nb", "c", true), kNotFound},
  };
  for (const auto& [got, text] : cases) {
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().text(), text);
  }
}

TEST(Locate, LongRunsOfEqualLinesAreSearchedWhole) {
  // 200,000 equal lines and an old text of 1,000 of them plus one that is missing.
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "}  \n";
  std::string old;
  for (int i = 0; i < 1000; ++i) old += "}\n";
  old += "fehlt\n";
  // Even this large input must be searched completely and come back with a count of 0.
  EXPECT_EQ(locate(text, old, "x").count, 0);
}

}  // namespace
}  // namespace varnix
