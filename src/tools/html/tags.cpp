/*
 * Maps a lower-case element name to its HtmlTag through a name table sorted by name and indexed by
 * first letter. Compile-time checks keep the table sorted and exactly as long as the number of
 * tags after Other, since Xmp is the last enumerator and Other is zero. kLetterStart is built once
 * at compile time from the sorted table. htmlTagOf then compares a name only with the entries that
 * share its first letter.
 */
#include "tools/html/tags.h"

#include <algorithm>
#include <array>
#include <utility>

namespace varnix {

namespace {

using Named = std::pair<std::string_view, HtmlTag>;

// Sorted by name for the binary search.
constexpr auto kNamed = std::to_array<Named>({
    {"a", HtmlTag::A}, {"address", HtmlTag::Address}, {"annotation-xml", HtmlTag::AnnotationXml},
    {"applet", HtmlTag::Applet}, {"area", HtmlTag::Area}, {"article", HtmlTag::Article},
    {"aside", HtmlTag::Aside}, {"b", HtmlTag::B}, {"base", HtmlTag::Base}, {"basefont", HtmlTag::Basefont},
    {"bgsound", HtmlTag::Bgsound}, {"big", HtmlTag::Big}, {"blockquote", HtmlTag::Blockquote},
    {"body", HtmlTag::Body}, {"br", HtmlTag::Br}, {"button", HtmlTag::Button}, {"caption", HtmlTag::Caption},
    {"center", HtmlTag::Center}, {"code", HtmlTag::Code}, {"col", HtmlTag::Col}, {"colgroup", HtmlTag::Colgroup},
    {"dd", HtmlTag::Dd}, {"desc", HtmlTag::Desc}, {"details", HtmlTag::Details}, {"dialog", HtmlTag::Dialog},
    {"dir", HtmlTag::Dir}, {"div", HtmlTag::Div}, {"dl", HtmlTag::Dl}, {"dt", HtmlTag::Dt}, {"em", HtmlTag::Em},
    {"embed", HtmlTag::Embed}, {"fieldset", HtmlTag::Fieldset}, {"figcaption", HtmlTag::Figcaption},
    {"figure", HtmlTag::Figure}, {"font", HtmlTag::Font}, {"footer", HtmlTag::Footer},
    {"foreignobject", HtmlTag::ForeignObject}, {"form", HtmlTag::Form}, {"frame", HtmlTag::Frame},
    {"frameset", HtmlTag::Frameset}, {"h1", HtmlTag::H1}, {"h2", HtmlTag::H2}, {"h3", HtmlTag::H3},
    {"h4", HtmlTag::H4}, {"h5", HtmlTag::H5}, {"h6", HtmlTag::H6}, {"head", HtmlTag::Head},
    {"header", HtmlTag::Header}, {"hgroup", HtmlTag::Hgroup}, {"hr", HtmlTag::Hr}, {"html", HtmlTag::Html},
    {"i", HtmlTag::I}, {"iframe", HtmlTag::Iframe}, {"image", HtmlTag::Image}, {"img", HtmlTag::Img},
    {"input", HtmlTag::Input}, {"keygen", HtmlTag::Keygen}, {"li", HtmlTag::Li}, {"link", HtmlTag::Link},
    {"listing", HtmlTag::Listing}, {"main", HtmlTag::Main}, {"marquee", HtmlTag::Marquee},
    {"math", HtmlTag::Math}, {"menu", HtmlTag::Menu}, {"meta", HtmlTag::Meta}, {"mi", HtmlTag::Mi},
    {"mn", HtmlTag::Mn}, {"mo", HtmlTag::Mo}, {"ms", HtmlTag::Ms}, {"mtext", HtmlTag::Mtext},
    {"nav", HtmlTag::Nav}, {"nobr", HtmlTag::Nobr}, {"noembed", HtmlTag::Noembed},
    {"noframes", HtmlTag::Noframes}, {"noscript", HtmlTag::Noscript}, {"object", HtmlTag::Object},
    {"ol", HtmlTag::Ol}, {"optgroup", HtmlTag::Optgroup}, {"option", HtmlTag::Option}, {"p", HtmlTag::P},
    {"param", HtmlTag::Param}, {"plaintext", HtmlTag::Plaintext}, {"pre", HtmlTag::Pre}, {"rb", HtmlTag::Rb},
    {"rp", HtmlTag::Rp}, {"rt", HtmlTag::Rt}, {"rtc", HtmlTag::Rtc}, {"ruby", HtmlTag::Ruby}, {"s", HtmlTag::S},
    {"script", HtmlTag::Script}, {"section", HtmlTag::Section}, {"select", HtmlTag::Select},
    {"small", HtmlTag::Small}, {"source", HtmlTag::Source}, {"span", HtmlTag::Span}, {"strike", HtmlTag::Strike},
    {"strong", HtmlTag::Strong}, {"style", HtmlTag::Style}, {"sub", HtmlTag::Sub}, {"summary", HtmlTag::Summary},
    {"sup", HtmlTag::Sup}, {"svg", HtmlTag::Svg}, {"table", HtmlTag::Table}, {"tbody", HtmlTag::Tbody},
    {"td", HtmlTag::Td}, {"template", HtmlTag::Template}, {"textarea", HtmlTag::Textarea},
    {"tfoot", HtmlTag::Tfoot}, {"th", HtmlTag::Th}, {"thead", HtmlTag::Thead}, {"title", HtmlTag::Title},
    {"tr", HtmlTag::Tr}, {"track", HtmlTag::Track}, {"tt", HtmlTag::Tt}, {"u", HtmlTag::U}, {"ul", HtmlTag::Ul},
    {"var", HtmlTag::Var}, {"wbr", HtmlTag::Wbr}, {"xmp", HtmlTag::Xmp},
});

// Sorting also keeps all names of one first letter in a single run, which the ranges in
// kLetterStart rely on.
static_assert(std::ranges::is_sorted(kNamed, {}, &Named::first));
// Xmp's value counts the tags after Other, so an enumerator added without a name here, or a name
// without an enumerator, fails to compile.
static_assert(kNamed.size() == static_cast<size_t>(HtmlTag::Xmp));

// Where the names of each first letter start in kNamed, and end (at the
// next letter's start): a tag is looked up among a few names of its letter.
constexpr auto kLetterStart = [] {
  // There are 27 entries: one start for each letter plus an end for 'z'. The offsets fit in
  // uint8_t only while the table holds fewer than 256 names.
  std::array<uint8_t, 27> start{};
  size_t at = 0;
  for (int letter = 0; letter < 26; ++letter) {
    // A letter with no names gets the same start as the next letter, so its range is empty. For
    // example, start['j'] equals start['k'], and every name beginning with j comes out as Other.
    start[letter] = static_cast<uint8_t>(at);
    while (at < kNamed.size() && kNamed[at].first[0] == 'a' + letter) ++at;
  }
  start[26] = static_cast<uint8_t>(kNamed.size());
  return start;
}();

}  // namespace

HtmlTag htmlTagOf(std::string_view name) {
  // Empty names and names that do not start with a lower-case ASCII letter, upper-case ones
  // included, are Other without any search.
  if (name.empty() || name[0] < 'a' || name[0] > 'z') return HtmlTag::Other;
  const int letter = name[0] - 'a';
  for (size_t i = kLetterStart[letter]; i < kLetterStart[letter + 1]; ++i) {
    // The size check skips most string compares. For example, "td" is checked only against the
    // names from kLetterStart['t' - 'a'] up to the start of the 'u' names.
    if (kNamed[i].first.size() == name.size() && kNamed[i].first == name) return kNamed[i].second;
  }
  return HtmlTag::Other;
}

}  // namespace varnix
