#include "tools/html/entities.h"

#include <gtest/gtest.h>

#include "tools/html/text.h"

namespace varnix {
namespace {

TEST(HtmlEntities, DecodesNamedReferencesOfTheWholeTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Caf&eacute; &rsquo;s", "Café ’s"},
      {"&AElig;&zwnj;", "Æ\u200C"},  // first and last name of the table
      {"&CounterClockwiseContourIntegral;", "∳"},  // the longest name
      {"&NotNestedGreaterGreater;", "⪢̸"},  // two characters
      {"&fjlig;", "fj"},
      {"&AMP;&amp;", "&&"},
      {"&Amp;", "&Amp;"},  // names are case-sensitive
      {"&unbekannt; &", "&unbekannt; &"},
      {"&amp", "&"},  // old names stand without ";"
      {"&ampx &copy2020", "&x ©2020"},
      {"&notit; &notin;", "¬it; ∉"},  // the longest name that fits
      {"&eacute", "é"},
      {"&rsquo", "&rsquo"},  // a newer name needs its ";"
      {"AT&T &", "AT&T &"},
  };
  for (const auto& c : cases) EXPECT_EQ(htmlUnescape(c.in), c.out) << c.in;
}

TEST(HtmlEntities, DecodesNumericReferencesAsBrowsersDo) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"&#65;&#x42;&#X43;", "ABC"},
      {"&#8217;&#x20AC;", "’€"},
      {"&#x1F600;", "😀"},
      {"&#65 &#x42", "A B"},  // without ";"
      {"&#x80;&#150;&#x9F;", "€–Ÿ"},  // the C1 range read as Windows-1252
      {"&#x81;", "\xC2\x81"},  // no Windows-1252 character there: stays
      {"&#0;", "\uFFFD"},
      {"&#xD800;", "\uFFFD"},
      {"&#x110000;", "\uFFFD"},
      {"&#99999999999999999999;", "\uFFFD"},
      {"&#; &#x; &#xG;", "&#; &#x; &#xG;"},
  };
  for (const auto& c : cases) EXPECT_EQ(htmlUnescape(c.in), c.out) << c.in;
}

TEST(HtmlEntities, PageTextAndTitleAreDecodedToo) {
  auto page = htmlText("<title>Caf&eacute; &rsquo;Eck&rsquo;</title><p>&NotNestedGreaterGreater; &#x80; &amp</p>", "");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->title, "Café ’Eck’");
  EXPECT_EQ(page->text, "⪢̸ € &");
}

}  // namespace
}  // namespace varnix
