#include "base/quote.h"

#include <gtest/gtest.h>

namespace varnix {
namespace {

TEST(QuoteText, Escapes) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"read_file", R"("read_file")"},
      {"", R"("")"},
      {"a \"b\" \\ c", R"("a \"b\" \\ c")"},
      {"Zeile\nTab\tCR\r", R"("Zeile\nTab\tCR\r")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"Größe ä €", R"("Größe ä €")"},
      {"\xff" "a", R"("\xffa")"},
      {"\xc3", R"("\xc3")"},
      {"a\u00a0b\u2028", R"("a\u00a0b\u2028")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteText(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace varnix
