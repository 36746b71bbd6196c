/*
 * Checks parseHtml and htmlText on pages written well and badly, comparing the rendered text with
 * what the tree that browsers build would give. The cases cover misnested and unclosed tags,
 * reopened formatting and links, comment and CDATA forms, raw-text elements, line ends, control
 * characters and the title. Other tests read attributes straight from the HtmlTree. A timing test
 * builds a megabyte of pieces that nest or reopen and compares the time it takes with a plain page
 * of the same size.
 */
#include "tools/html/parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "base/utf8.h"
#include "tools/html/text.h"

namespace varnix {
namespace {

// Renders with a base address, so relative links come out absolute. On failure it records a test
// failure and returns an empty string, so the comparison fails too.
std::string pageText(const std::string& html) {
  auto r = htmlText(html, "https://example.com/dir/page.html");
  EXPECT_TRUE(r) << r.error().text();
  return r ? r->text : "";
}

// Pages as they are written, well and badly: the text is what the tree that
// browsers build gives.
TEST(HtmlParse, ReadsPagesIntoTheTreeBrowsersBuild) {
  // Each case pairs a page with its expected text. For example, "<p><b>fett<p>" carries the bold
  // on into the second paragraph, a link left open inside a div or a later paragraph is reopened
  // there and is printed again with its address, and text that stands straight inside a table is
  // moved in front of the table.
  struct Case {
    const char* html;
    const char* text;
  } cases[] = {
    {"<table><caption>Preise</caption><thead><tr><th>Art<th>Euro</thead><tbody><tr><td>Kaffee<td>2<tr><td>Tee<td>1</tbody></table>",
      "Preise\nArt | Euro | \nKaffee | 2 | \nTee | 1 |"},
    {"<table><tr><td>a</td></tr>verirrt<tr><td>b</td></tr></table>nach",
      "verirrt\n\na | \nb | \n\nnach"},
    {"<table><tr><td><table><tr><td>innen</table>außen</td></tr></table>",
      "innen | \n\naußen |"},
    {"<ul><li>eins<li>zwei<ul><li>zwei.a</ul><li>drei</ul><ol><li><p>Absatz im Punkt</ol>",
      "- eins\n- zwei\n- zwei.a\n- drei\n- \n\nAbsatz im Punkt"},
    {"<dl><dt>Wort<dd>Bedeutung<dt>Noch eins<dd>Zweite</dl>",
      "Wort\nBedeutung\nNoch eins\nZweite"},
    {"<p>Ein <b>fetter <i>und schräger</b> Satz</i> endet.</p>",
      "Ein fetter und schräger Satz endet."},
    {"<p><b>fett<p>immer noch fett</b> nicht mehr",
      "fett\n\nimmer noch fett nicht mehr"},
    {"<a href=\"/eins\">eins<div>zwei</a>drei</div>",
      "eins (https://example.com/eins)\nzwei (https://example.com/eins)drei"},
    {"<p><a href=\"/offen\">offener Verweis</p><p>geht weiter</p>",
      "offener Verweis (https://example.com/offen)\n\ngeht weiter (https://example.com/offen)"},
    {"<a href=\"/a\">erster <a href=\"/b\">zweiter</a>",
      "erster  (https://example.com/a)zweiter (https://example.com/b)"},
    {"<p>Text<script>document.write('<p>nein</p>')</script><style>p { color: red }</style><!-- <p>Kommentar</p> -->weiter</p>",
      "Textweiter"},
    {"<p>a<!-->b<!--->c<!-- x --!>d<!-- offen",
      "abcd"},
    {"<math><mi>x</mi><mo>=</mo><![CDATA[ 1 < 2 ]]></math><![CDATA[ weg ]]>Text",
      "x= 1 < 2 Text"},
    {"<svg><text>Bild</text><p>heraus</p></svg>",
      "heraus"},
    {"<textarea>\n  <b>roh</b> &amp; so</textarea><title>im <i>Körper</i></title><xmp><b>&amp;</b></xmp>",
      "<b>roh</b> & soim <i>Körper</i><b>&amp;</b>"},
    {"<p>&copy; &eacute;t&eacute; &notin &#x41;&#66 &bogus; AT&T</p><a href=\"?a=1&copy=2&amp;b=3&lt\">Q</a>",
      "© été ¬in AB &bogus; AT&T\n\nQ (https://example.com/dir/page.html?a=1&copy=2&b=3<)"},
    {"<pre>\nerste Zeile\n  eingerückt\n</pre><pre>\n\nzwei Leerzeilen</pre>",
      "```\nerste Zeile\n  eingerückt\n```\n\n```\n\nzwei Leerzeilen\n```"},
    {"<p>Zeile eins\nZeile zwei</p><pre>a\nb</pre>",
      "Zeile eins Zeile zwei\n\n```\na\nb\n```"},
    {"<p>Absatz<table><tr><td>Zelle</table>danach",
      "Absatz\n\nZelle | \n\ndanach"},
    {"<!DOCTYPE html><p>Absatz<table><tr><td>Zelle</table>danach",
      "Absatz\n\nZelle | \n\ndanach"},
    {"<select><option>Eins<option selected>Zwei<optgroup label=x><option>Drei</select> Ende",
      "EinsZweiDrei Ende"},
    {"<html><head><title>Titel</title><meta charset=utf-8><link rel=x href=y></head><body>Inhalt</body></html>",
      "Inhalt"},
    {"<title>Ohne Kopf</title><p>Text",
      "Text"},
    {"<div><form><p>Feld <input name=q><button>Los</button></form><p>außerhalb</div>",
      "außerhalb"},
    {"<h1>Eins<h2>Zwei</h1>Drei</h2><h3>Vier</h3>",
      "# Eins\n\n## Zwei\n\nDrei\n\n### Vier"},
    {"<p>Eins<div>Zwei</p>Drei</div></p>Vier",
      "Eins\n\nZwei\n\nDrei\n\nVier"},
    {"<body><p>a</body><p>nach dem Körper</html><p>ganz am Ende",
      "a\n\nnach dem Körper\n\nganz am Ende"},
    {"<div><span>offen<div><em>tief",
      "offen\ntief"},
    {"<p class=\"x\" id=y data-a='b' c=d/e>Attribute</p><p =x>gleich</p><img src=x alt=\"Bild\"><br/>nach",
      "Attribute\n\ngleich\n\nnach"},
    {"<a href='/q' href='/zwei'>doppelt</a> <a href=/ohne-anführung>ohne</a> <a href=\"/kaputt>am Ende",
      "doppelt (https://example.com/q) ohne (https://example.com/ohne-anf%c3%bchrung)"},
    {"<center><font face=Arial size=2><b>Alte <font color=red>Seite</b> mit</font> Schrift</font></center><p>weiter",
      "Alte Seite mit Schrift\n\nweiter"},
    {"<ruby>漢<rp>(</rp><rt>kan</rt><rp>)</rp></ruby><marquee>Lauf</marquee><object>Objekt</object>",
      "漢(kan)LaufObjekt"},
    {"<nobr>a<nobr>b</nobr><noscript><p>ohne Skript</p></noscript><noembed>noembed</noembed><iframe><p>Rahmen</p></iframe>c",
      "abnoembedc"},
    {"<frameset><frame src=a><noframes>Ohne Rahmen</noframes></frameset>\n",
      "Ohne Rahmen"},
  };
  for (const auto& c : cases) EXPECT_EQ(pageText(c.html), c.text) << c.html;
}

TEST(HtmlParse, LineEndsControlCharactersAndTheTitle) {
  // CR and CR LF become LF inside pre. Only a newline that comes right after <pre> is dropped, so
  // one after a comment stays as an empty line.
  EXPECT_EQ(pageText("<pre>\r\na\r\nb\rc</pre>"), "```\na\nb\nc\n```");
  EXPECT_EQ(pageText("<pre><!-- x -->\nbleibt</pre>"), "```\n\nbleibt\n```");
  // The first five escaped characters each become U+FFFD, while the no-break space, U+00A0, stays.
  EXPECT_EQ(pageText("a\x01" "b\x7F" "c\xC2\x85" "d\xEF\xB7\x90" "e\xF0\x9F\xBF\xBF" "f\xC2\xA0g"),
            "a\uFFFDb\uFFFDc\uFFFDd\uFFFDe\uFFFDf\u00A0g");
  // The title comes only from the head. Its entities are decoded and its whitespace is collapsed
  // and trimmed, and a second title inside the body is ignored.
  auto page = htmlText("<title> A &amp;\n B </title><body><title>nicht</title>Text", "");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->title, "A & B");
}

TEST(HtmlParse, KeepsTheFirstOfRepeatedAttributes) {
  const HtmlTree tree = parseHtml("<p id=eins ID=zwei Class='a b' leer>x</p>");
  // The body is the root's last child and the paragraph is the body's first child.
  const uint32_t body = tree[tree.root()].last;
  const HtmlNode& p = tree[tree[body].first];
  EXPECT_EQ(p.tag, HtmlTag::P);
  // Attribute names are matched without regard to case, and the first one wins, so "ID=zwei" is
  // ignored.
  EXPECT_EQ(tree.attribute(p, "id"), "eins");
  EXPECT_EQ(tree.attribute(p, "class"), "a b");
  // An attribute without a value gives an empty string, while a missing attribute gives nullopt.
  EXPECT_EQ(tree.attribute(p, "leer"), "");
  EXPECT_EQ(tree.attribute(p, "fehlt"), std::nullopt);
}

// A megabyte of tags that nest, stay open or reopen: every rule that looks
// through the open elements or copies them stays bounded, so the time grows
// with the page, not with its square.
TEST(HtmlParse, StaysLinearOnPagesMadeToNestAndReopen) {
  // Each piece is repeated until the page reaches a megabyte. In the case of end tags without a
  // start, the first 600 pieces open spans and every later one is an end tag with no start, so the
  // parser searches through a deep stack.
  struct Case {
    const char* name;
    std::function<std::string(int)> piece;
  } cases[] = {
      {"verschachtelte Blöcke", [](int) { return "<div>"; }},
      {"offene Formatierung", [](int) { return "<b>"; }},
      {"offene Verweise", [](int) { return "<a href=x>t"; }},
      {"Formatierung, die in jedem Absatz neu öffnet", [](int i) { return "<p><b id=" + std::to_string(i) + ">x</p>"; }},
      {"Formatierung um Blöcke", [](int i) { return "<font color=" + std::to_string(i) + "><div>x</font>"; }},
      {"Endtags ohne Anfang in der Tiefe", [](int i) { return i < 600 ? "<span>" : "</x>"; }},
      {"Listen in Listen", [](int) { return "<li><ul>"; }},
      {"Tabellen in Zellen", [](int) { return "<table><tr><td>"; }},
      {"Text in Tabellen", [](int) { return "<table>x"; }},
      {"SVG und Absätze", [](int) { return "<svg><p>"; }},
  };
  // Appends pieces until the page has at least 1 << 20 = 1,048,576 bytes, so the last piece may
  // pass that size.
  const auto megabyteOf = [](const std::function<std::string(int)>& piece) {
    std::string html;
    for (int i = 0; html.size() < (1 << 20); ++i) html += piece(i);
    return html;
  };
  const auto timeToRead = [](const std::string& html) {
    const auto start = std::chrono::steady_clock::now();
    const HtmlTree tree = parseHtml(html);
    const std::string text = pageText(html);
    return std::chrono::steady_clock::now() - start;
  };
  // Measured against a plain megabyte of paragraphs in the same run, so that a
  // slow machine or a sanitizer build does not matter: a square in the page's
  // size would be hundreds of times that, a linear rule a few times.
  const std::string plain = megabyteOf([](int) { return std::string("<p>x</p>"); });
  // The plain page is timed twice and the shorter time is kept, which lowers the effect of a slow
  // first run.
  auto baseline = timeToRead(plain);
  baseline = std::min(baseline, timeToRead(plain));
  for (const auto& c : cases) {
    const std::string html = megabyteOf(c.piece);
    const auto start = std::chrono::steady_clock::now();
    const HtmlTree tree = parseHtml(html);
    const std::string text = pageText(html);
    // Each case may take up to 40 times the baseline plus 100 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 40 * baseline + std::chrono::milliseconds(100)) << c.name;
    // The tree never holds more nodes than the page has bytes, however often elements are
    // reopened.
    EXPECT_LE(tree.size(), html.size()) << c.name;
    EXPECT_TRUE(isValidUtf8(text)) << c.name;
  }
}

}  // namespace
}  // namespace varnix
