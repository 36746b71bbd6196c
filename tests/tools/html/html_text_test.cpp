/*
 * Checks htmlText's rendering of a page into plain text: paragraphs, line breaks, headings marked
 * with "#", list items with "- ", and links followed by their absolute address. It also checks
 * which parts are left out, how mail and phone links are kept, that long link targets are dropped,
 * where the title comes from, and that very large or broken pages are read in bounded time. The
 * last test follows htmlToUtf8 as it picks the character set in order (byte order mark, header,
 * meta tag, valid UTF-8, else Windows-1252) and checks the mediaType and charsetParam helpers.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/utf8.h"
#include "tools/html/text.h"
#include "tools/web/charset.h"

namespace varnix {
namespace {

std::string textOf(const std::string& html) {
  auto r = htmlText(html, "https://example.com/dir/page.html");
  EXPECT_TRUE(r) << r.error().text();
  return r ? r->text : "";
}

TEST(HtmlText, WritesTheBlocksOfAPage) {
  struct Case {
    const char* html;
    const char* text;
  } cases[] = {
      {"<p>a</p><p>b</p>", "a\n\nb"},
      {"<div>a</div><div>b</div>x<br>y", "a\nb\nx\ny"},
      {"<h3> Drei  <span>Vier\n F\xC3\xBCnf</span></h3>Text", "### Drei Vier Fünf\n\nText"},
      {"<ol><li>a</li><li><ul><li>b</li></ul></li></ol>", "- a\n- \n- b"},
      {"<p>a <b>fett</b>, <i> schräg </i>!</p>", "a fett, schräg !"},
      {"<p><a href=\"sub/x.html\">Rel</a> <a href=\"https://o.example/\">Abs</a></p>",
       "Rel (https://example.com/dir/sub/x.html) Abs (https://o.example/)"},
      {"<header>Kopf</header><footer>Fuß</footer><form>Feld<button>Los</button></form><svg><text>Bild</text></svg>",
       "Kopf"},
      {"<p>x</p><noscript>kein JS</noscript><template>t</template><iframe>i</iframe><style>p{}</style><!-- c -->Text", "x\n\nText"},
      {"<script>x = '<p>nein</p>' < 3;</script><STYLE>p::after{content:'<b>'}</STYLE>Text<script>", "Text"},
      {"<dl><dt>Wort</dt><dd>Bedeutung</dd></dl><blockquote>Zitat</blockquote>", "Wort\nBedeutung\n\nZitat"},
  };
  for (const auto& c : cases) EXPECT_EQ(textOf(c.html), c.text) << c.html;
}

// Mail and phone targets are not resolved against the base. Their outer spaces are trimmed, their
// case is kept and inner runs of spaces are collapsed, and a link whose text is empty leaves
// nothing.
TEST(HtmlText, KeepsMailAndPhoneLinksAsWritten) {
  struct Case {
    const char* html;
    const char* text;
  } cases[] = {
      {"<a href=\"mailto:info@example.com\">Schreib uns</a>", "Schreib uns (mailto:info@example.com)"},
      {"<a href=\" MAILTO:a@b.de?subject=Hallo%20du \">Mail</a>", "Mail (MAILTO:a@b.de?subject=Hallo%20du)"},
      {"<a href=\"tel:+49 30  1234\">Anrufen</a>", "Anrufen (tel:+49 30 1234)"},
      {"<a href=\"mailto:a@b.de\"> </a>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(textOf(c.html), c.text) << c.html;
  const std::string longMail = "mailto:" + std::string(200, 'a') + "@example.com";
  // A mail target of more than 200 characters is left out, and only the link text remains.
  EXPECT_EQ(textOf("<a href=\"" + longMail + "\">Mail</a>"), "Mail");
}

TEST(HtmlText, LongLinkTargetsAreLeftOut) {
  const std::string target = "https://example.com/" + std::string(200, 'a');
  // A 200-character path alone makes the target long enough to be dropped.
  EXPECT_EQ(textOf("<a href=\"" + target + "\">lang</a>"), "lang");
}

TEST(HtmlText, TakesTheTitleOfTheHeadOnly) {
  auto r = htmlText("<html><head><title>\n Mein   Titel </title></head><body><title>nicht</title>Text</body></html>", "");
  ASSERT_TRUE(r);
  // Newlines and runs of spaces in the head's title collapse to single spaces, and the ends are
  // trimmed.
  EXPECT_EQ(r->title, "Mein Titel");
}

TEST(HtmlText, SurvivesHostilePages) {
  const auto start = std::chrono::steady_clock::now();
  std::string deep;
  // 100000 nested pairs of div and span must not stop the text "innen" from coming through.
  for (int i = 0; i < 100000; ++i) deep += "<div><span>";
  deep += "innen";
  EXPECT_NE(textOf(deep).find("innen"), std::string::npos);

  // An attribute value of 5 << 20 bytes does not affect the text of its element.
  const std::string huge = "<p title=\"" + std::string(5 << 20, 'x') + "\">klein</p>";
  EXPECT_EQ(textOf(huge), "klein");

  const std::string broken = "<p>\xC3\x28 \xFF\xFE kaputt</p><script>alert(1)</script><style>p{}</style><p>weiter";
  // The broken bytes go through htmlToUtf8 first. The text that comes out must be valid UTF-8,
  // keep both paragraphs and leave out the script.
  auto decoded = htmlToUtf8(broken, "text/html; charset=utf-8");
  ASSERT_TRUE(decoded);
  const std::string text = textOf(*decoded);
  EXPECT_TRUE(isValidUtf8(text));
  EXPECT_NE(text.find("kaputt"), std::string::npos);
  EXPECT_NE(text.find("weiter"), std::string::npos);
  EXPECT_EQ(text.find("alert"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(WebCharset, FindsTheCharacterSetInTheStandardOrder) {
  struct Case {
    std::string bytes;
    const char* contentType;
    const char* want;
  } cases[] = {
      {"\xEF\xBB\xBF\xC3\xA4", "text/html; charset=windows-1252", "ä"},           // byte order mark first
      {"\xE4<meta charset=\"utf-8\">", "text/html; charset=\"ISO-8859-1\"", "ä"},  // then the header
      {"<meta charset='koi8-r'>\xC1", "text/html", "а"},                           // then the document
      {"<meta charset=\"utf-16\">\xC3\xA4", "text/html", "ä"},                     // UTF-16 there means UTF-8
      {"<meta charset=\"kein-zeichensatz\">\xC3\xA4", "text/html", "ä"},           // unknown labels are skipped
      {"\xC3\xA4", "text/html", "ä"},                                                // valid UTF-8
      {"\xE4", "text/html", "ä"},                                                    // else Windows-1252
      {std::string("\xFF\xFE\xE4\x00", 4), "text/html", "ä"},                       // UTF-16 by its mark
  };
  for (const auto& c : cases) {
    auto r = htmlToUtf8(c.bytes, c.contentType);
    ASSERT_TRUE(r) << c.contentType;
    // Only the wanted character is searched for, since the decoded page also holds the meta tag
    // and other bytes.
    EXPECT_NE(r->find(c.want), std::string::npos) << c.bytes << " → " << *r;
  }
  // mediaType trims and lowercases the type and drops the parameters.
  EXPECT_EQ(mediaType(" Text/HTML ; charset=x"), "text/html");
  // charsetParam finds the parameter name regardless of case and allows spaces around "=". It
  // removes the quotes and lowercases the value.
  EXPECT_EQ(charsetParam("text/html; q=1;Charset = \"UTF-8\""), "utf-8");
}

}  // namespace
}  // namespace varnix
