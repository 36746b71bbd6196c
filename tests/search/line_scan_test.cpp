#include "search/line_scan.h"

#include <gtest/gtest.h>

#include <random>

#include "search/literal_finder.h"

namespace varnix {
namespace {

TEST(LiteralFinder, FindsEveryOccurrenceLikeStringFind) {
  std::mt19937 rng(3);
  const std::string alphabet = "abAB\n\r.x";
  for (int round = 0; round < 300; ++round) {
    std::string text, needle;
    const size_t textLen = rng() % 200;
    for (size_t i = 0; i < textLen; ++i) text += alphabet[rng() % alphabet.size()];
    const size_t needleLen = 1 + rng() % 5;
    for (size_t i = 0; i < needleLen; ++i) needle += alphabet[rng() % alphabet.size()];
    const LiteralFinder finder(needle, false);
    for (size_t from = 0; from <= text.size(); from += 1 + rng() % 7) {
      EXPECT_EQ(finder.find(text, from), text.find(needle, from)) << needle << " in " << text << " from " << from;
    }
  }
}

TEST(LiteralFinder, FoldsAsciiLettersOnly) {
  const LiteralFinder finder("a[b", true);
  EXPECT_EQ(finder.find("xxA[Bxx", 0), 2u);
  EXPECT_EQ(finder.find("xxA{Bxx", 0), std::string_view::npos);  // "[" and "{" differ by the case bit
  EXPECT_EQ(finder.find("a[", 0), std::string_view::npos);
  const std::string longText = std::string(100, 'z') + "A[b" + std::string(100, 'z');
  EXPECT_EQ(finder.find(longText, 0), 100u);
  EXPECT_EQ(finder.find(longText, 101), std::string_view::npos);
}

struct LiteralCase {
  const char* pattern;
  bool ignoreCase;
  const char* literal;  // nullptr: no plain literal
};

TEST(PlainLiteral, WhichPatternsAreFixedTexts) {
  const LiteralCase cases[] = {
      {"handler", false, "handler"},
      {"a\\.b\\(c\\)", false, "a.b(c)"},
      {"größe", false, "größe"},
      {"größe", true, nullptr},   // letters beyond ASCII have folds of their own
      {"Handler", true, "Handler"},
      {"task", true, nullptr},    // "k" and "s" fold to signs beyond ASCII
      {"a.b", false, nullptr},
      {"a\\d", false, nullptr},
      {"^a", false, nullptr},
      {"a|b", false, nullptr},
      {"a{2}", false, nullptr},
      {"", false, nullptr},
      {"a\nb", false, nullptr},
  };
  for (const LiteralCase& c : cases) {
    const auto got = plainLiteral(c.pattern, c.ignoreCase);
    if (c.literal == nullptr) EXPECT_FALSE(got.has_value()) << c.pattern;
    else EXPECT_EQ(got.value_or("<none>"), c.literal) << c.pattern;
  }
}

TEST(LinePattern, ChoosesTheWayToFindLines) {
  EXPECT_EQ(LinePattern::compile("handler", false)->way(), LinePattern::Way::Literal);
  EXPECT_EQ(LinePattern::compile("hand+ler", false)->way(), LinePattern::Way::Buffer);
  EXPECT_EQ(LinePattern::compile("task", true)->way(), LinePattern::Way::Buffer);
  EXPECT_EQ(LinePattern::compile("\\Ahandler", false)->way(), LinePattern::Way::Lines);
  EXPECT_EQ(LinePattern::compile("(?i-m)^x", false)->way(), LinePattern::Way::Lines);
  EXPECT_FALSE(LinePattern::compile("[", false).has_value());
}

TEST(CountNewlines, CountsAcrossBlockEdges) {
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 100u}) {
    std::string text(n, 'x');
    for (size_t i = 0; i < n; i += 3) text[i] = '\n';
    EXPECT_EQ(countNewlines(text), static_cast<size_t>(std::count(text.begin(), text.end(), '\n'))) << n;
  }
}

}  // namespace
}  // namespace varnix
