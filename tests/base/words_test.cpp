/*
 * Checks collapseSpace, which trims text and turns each run of ASCII whitespace, including form
 * feed and vertical tab, into one space, and joined, which puts the separator between items and
 * keeps empty ones.
 */
#include "base/words.h"

#include <gtest/gtest.h>

#include <vector>

namespace varnix {
namespace {

TEST(Words, CollapseSpace) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {" \t\r\n\f\v", ""},
      {"eins", "eins"},
      {"  eins  zwei\n\ndrei\t", "eins zwei drei"},
      {"a\vb\fc", "a b c"},
      {"ä  ö", "ä ö"},
  };
  for (const auto& c : cases) EXPECT_EQ(collapseSpace(c.in), c.out) << c.in;
}

TEST(Words, Joined) {
  const std::vector<std::string> none, one{"a"}, three{"a", "", "c"};
  EXPECT_EQ(joined(none, ", "), "");
  EXPECT_EQ(joined(one, ", "), "a");
  EXPECT_EQ(joined(three, ", "), "a, , c");
  EXPECT_EQ(joined(std::span(three).first(2), "\n- "), "a\n- ");
}

}  // namespace
}  // namespace varnix
