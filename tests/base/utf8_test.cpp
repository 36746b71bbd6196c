/*
 * Tests the UTF-8 helpers: byte-limited head and tail cuts that never split a character, the
 * German marks added when text is shortened, first-line extraction with an ellipsis, repair that
 * replaces each invalid run once, the length of an unfinished trailing character, and Unicode
 * lower-casing and folding comparison.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace varnix {
namespace {

TEST(Utf8, HeadNeverSplitsACharacter) {
  // "ä" is two bytes, "€" three, "😀" four.
  struct Case {
    std::string in;
    size_t limit;
    std::string want;
  };
  // For example, {"€x", 2}: the limit falls inside the three-byte "€", so the head backs off to
  // zero bytes.
  const Case cases[] = {
      {"abc", 5, "abc"},       {"abc", 3, "abc"},          {"abc", 2, "ab"},
      {"aä", 2, "a"},          {"aä", 3, "aä"},            {"€x", 1, ""},
      {"€x", 2, ""},           {"€x", 3, "€"},             {"a😀", 4, "a"},
      {"a😀b", 5, "a😀"},       {"", 0, ""},                {"x", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8Head(c.in, c.limit), c.want) << c.in << " / " << c.limit;
  }
}

TEST(Utf8, TailStartsOnACharacter) {
  // The last two bytes are the second byte of "ä" and "d", so the tail moves forward to "d".
  EXPECT_EQ(utf8Tail("abcäd", 2), "d");
  EXPECT_EQ(utf8Tail("abäd", 3), "äd");
  EXPECT_EQ(utf8Tail("ab€", 2), "");
  EXPECT_EQ(utf8Tail("ab", 9), "ab");
}

TEST(Utf8, CutMarks) {
  EXPECT_EQ(cutEnd("Hallo Welt", 20), "Hallo Welt");
  EXPECT_EQ(cutEnd("Hallo Welt", 5), "Hallo\n… (gekürzt)");
  // "ü" takes bytes 3 and 4, so a 3-byte limit keeps only "Gr" before the mark.
  EXPECT_EQ(cutEnd("Grüße", 3), "Gr\n… (gekürzt)");
  EXPECT_EQ(keepTail("Hallo Welt", 4), "… (Anfang gekürzt)\nWelt");
  EXPECT_EQ(keepTail("kurz", 4), "kurz");
  EXPECT_EQ(joinHeadTail("0123456789", 3, 2, kMiddleCutMark), "012\n… (Mitte gekürzt) …\n89");
  // "ab€cd€" is ten bytes: the 3-byte head stops at "ab" because "€" starts at byte 3, and the
  // last 4 bytes are exactly "d€".
  EXPECT_EQ(joinHeadTail("ab€cd€", 3, 4, kMiddleOmittedMark), "ab\n… (Mitte ausgelassen) …\nd€");
}

TEST(Utf8, FirstLine) {
  EXPECT_EQ(firstLine("eins\nzwei", 100), "eins");
  EXPECT_EQ(firstLine("abcdef", 6), "abcdef");
  EXPECT_EQ(firstLine("abcdefg", 6), "abcdef…");
  // The limit counts bytes and the ellipsis is added beyond it: "ä" is 2 bytes and "ö" would make
  // 4.
  EXPECT_EQ(firstLine("äöü", 3), "ä…");
  EXPECT_EQ(firstLine("", 3), "");
}

TEST(Utf8, RepairReplacesEachInvalidRunOnce) {
  EXPECT_EQ(toValidUtf8("ok"), "ok");
  // The adjacent bytes \xff\xfe form one invalid run, so they give one replacement character.
  EXPECT_EQ(toValidUtf8("a\xff\xfe" "b"), "a\uFFFD" "b");
  EXPECT_EQ(toValidUtf8("a\xC3"), "a\uFFFD") << "truncated two-byte character";
  EXPECT_EQ(toValidUtf8("\xED\xA0\x80"), "\uFFFD") << "surrogates are not UTF-8";
  EXPECT_EQ(toValidUtf8("\xC0\xAF"), "\uFFFD") << "overlong form";
  // The second argument is the replacement, and an empty one simply drops the bad bytes.
  EXPECT_EQ(toValidUtf8("x\xff" "y", ""), "xy");
  EXPECT_TRUE(isValidUtf8("Grüße 😀"));
  EXPECT_FALSE(isValidUtf8("Gr\xfc" "\xdf" "e"));
}

TEST(Utf8, IncompleteTail) {
  EXPECT_EQ(incompleteTail("abc"), 0u);
  // Counts the bytes of a character that is started but not finished at the end.
  EXPECT_EQ(incompleteTail("ab\xC3"), 1u);
  EXPECT_EQ(incompleteTail("ab\xE2\x82"), 2u);
  EXPECT_EQ(incompleteTail("ab\xF0\x9F\x98"), 3u);
  EXPECT_EQ(incompleteTail("ab€"), 0u);
  EXPECT_EQ(incompleteTail("😀"), 0u);
  EXPECT_EQ(incompleteTail(""), 0u);
}

TEST(Utf8, LowerCaseIsUnicode) {
  // Σ lowers to σ even at the word's end, and ß stays as it is.
  EXPECT_EQ(toLower("ÄÖÜ Straße ΣΑΣ ABC"), "äöü straße σασ abc");
  EXPECT_EQ(toLower("a\xff" "B"), "a\uFFFD" "b");
  EXPECT_TRUE(equalFold("Base_URL", "base_url"));
  EXPECT_TRUE(equalFold("ÄRGER", "ärger"));
  EXPECT_FALSE(equalFold("path", "paths"));
  EXPECT_FALSE(equalFold("path", "pat"));
}

}  // namespace
}  // namespace varnix
