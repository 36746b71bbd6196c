#include "search/line_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>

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
  using Way = LinePattern::Way;
  const std::tuple<const char*, bool, Way> cases[] = {
      {"handler", false, Way::Literal},
      {"hand+ler", false, Way::Prefiltered},
      {"\\Ahandler", false, Way::Prefiltered},  // confirmed line by line, so text ends are fine
      {"task", true, Way::Buffer},
      {"\\w+\\d", false, Way::Buffer},
      {"\\A\\w+", false, Way::Lines},
      {"(?i-m)^x", false, Way::Lines},
  };
  for (const auto& [pattern, ignoreCase, way] : cases) {
    auto p = LinePattern::compile(pattern, ignoreCase);
    ASSERT_TRUE(p.has_value()) << pattern;
    EXPECT_EQ(static_cast<int>(p->way()), static_cast<int>(way)) << pattern;
  }
  EXPECT_FALSE(LinePattern::compile("[", false).has_value());
}

TEST(RequiredLiteral, ATextEveryMatchContains) {
  const std::pair<const char*, const char*> cases[] = {
      {"func\\s+Qxzv\\w*", "qxzv"},   // the rarer of two required texts
      {"(foo)+bar", "bar"},
      {"handler\\d", "handler"},        // what all the texts for its ten digits begin with
      {"[ab]_suffix", "_suffix"},
      {"foo|bar", nullptr},          // neither is required
      {"a.b", nullptr},              // too short
      {"\\w+", nullptr},
      {"(?i)task", nullptr},         // "s" and "k" fold beyond ASCII
      {"(?i)handle", "handle"},
      {"größe\\w", nullptr},
      {"\xE2\x84\xAA" "ind\\d", nullptr},  // the Kelvin sign lowers to "k"
  };
  for (const auto& [expression, literal] : cases) {
    const auto got = requiredLiteral(expression);
    if (literal == nullptr) EXPECT_FALSE(got.has_value()) << expression << " gave " << got.value_or("");
    else EXPECT_EQ(got.value_or("<none>"), literal) << expression;
  }
}

TEST(CountNewlines, CountsAcrossBlockEdges) {
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 100u, 16u * 255u, 16u * 255u + 17u, 10000u}) {
    std::string text(n, 'x');
    for (size_t i = 0; i < n; i += 3) text[i] = '\n';
    EXPECT_EQ(countNewlines(text), static_cast<size_t>(std::count(text.begin(), text.end(), '\n'))) << n;
    // Nothing but line breaks fills every byte counter to the top.
    EXPECT_EQ(countNewlines(std::string(n, '\n')), n);
  }
}

}  // namespace
}  // namespace varnix
