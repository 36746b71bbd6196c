/*
 * Quotes text for messages. It decodes the text as UTF-8 with ICU one code point at a time and
 * decides for each whether it stays as it is or becomes an escape.
 */
#include "base/quote.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace varnix {

namespace {

void hexEscape(std::string& out, const char* prefix, unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, value);
  out += buf;
}

}  // namespace

std::string quoteText(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto len = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past the sequence and sets c negative when the bytes are not valid UTF-8;
    // each such byte then appears as \xNN, a lone 0xFF as \xff.
    U8_NEXT(p, i, len, c);
    if (c < 0) {
      for (int32_t k = start; k < i; ++k) hexEscape(out, "\\x", p[k], 2);
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    // Printable ASCII, space through '~', stays; other code points below 0x80 become \xNN, so 0x1B
    // gives \x1b and 0x7F gives \x7f.
    if (c == ' ' || (c > ' ' && c < 0x7F)) {
      out += static_cast<char>(c);
    } else if (c < 0x80) {
      hexEscape(out, "\\x", static_cast<unsigned>(c), 2);
    } else if (u_isgraph(c)) {
      out.append(s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    } else if (c <= 0xFFFF) {
      hexEscape(out, "\\u", static_cast<unsigned>(c), 4);
    } else {
      hexEscape(out, "\\U", static_cast<unsigned>(c), 8);
    }
  }
  out += '"';
  return out;
}

}  // namespace varnix
