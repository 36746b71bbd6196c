#pragma once
// HTML's character references ("&eacute;", "&#8217;", "&#x20AC;") in text
// that reaches us still encoded, such as a search service's titles.
#include <cstddef>
#include <string>
#include <string_view>

namespace varnix {

struct HtmlEntity {
  const char* name;  // without "&" and ";"
  const char* text;  // UTF-8
  bool bare;         // also read without ";"
};

// Every named reference of the HTML standard (generated table).
extern const HtmlEntity kHtmlEntities[];
extern const size_t kHtmlEntityCount;

// Decodes as the HTML standard does in text: named references by the longest
// name that fits (the old ones without ";" too), numeric ones in decimal and
// hex, with 0x80–0x9F read as Windows-1252 and impossible values as U+FFFD.
// Anything that is not a reference stays as written.
std::string htmlUnescape(std::string_view s);

// The reference that starts `s` (at its "&"): the characters it stands for
// are appended to `out` and its length returned; 0 when it is none. In an
// attribute value an old name without ";" before "=" or a letter or digit is
// no reference ("?a=1&copy=2" is an address, not "©=2").
size_t htmlReference(std::string_view s, bool inAttribute, std::string& out);

}  // namespace varnix
