#include "tools/html/entities.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/utf8.h"

namespace varnix {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// What browsers show for the C1 range, as Windows-1252 has it; 0 where that
// has no character either and the value stays.
constexpr uint32_t kWindows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

uint32_t numericValue(uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  if (cp >= 0x80 && cp <= 0x9F && kWindows1252[cp - 0x80] != 0) return kWindows1252[cp - 0x80];
  return cp;
}

int digitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

const HtmlEntity* findEntity(std::string_view name) {
  const HtmlEntity* end = kHtmlEntities + kHtmlEntityCount;
  const HtmlEntity* at = std::lower_bound(kHtmlEntities, end, name,
                                          [](const HtmlEntity& e, std::string_view n) { return e.name < n; });
  return at != end && at->name == name ? at : nullptr;
}

// "&#…" at `s`: the characters it stands for are appended and its length
// returned; 0 when it is no reference.
size_t numericReference(std::string_view s, std::string& out) {
  size_t i = 2;
  const bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
  if (hex) ++i;
  const size_t first = i;
  uint32_t cp = 0;
  for (int d; i < s.size() && (d = digitValue(s[i], hex)) >= 0; ++i) {
    cp = std::min<uint32_t>(cp * (hex ? 16 : 10) + static_cast<uint32_t>(d), 0x110000);
  }
  if (i == first) return 0;
  if (i < s.size() && s[i] == ';') ++i;
  appendUtf8(out, numericValue(cp));
  return i;
}

// "&name…" at `s`, likewise: the name with ";", else the longest old name
// that stands without it.
size_t namedReference(std::string_view s, bool inAttribute, std::string& out) {
  // The longest name has 31 letters; the old ones without ";" at most 6.
  constexpr size_t kLongest = 32;
  size_t end = 1;
  while (end < s.size() && end <= kLongest && alnum(s[end])) ++end;
  if (end < s.size() && s[end] == ';') {
    if (const HtmlEntity* e = findEntity(s.substr(1, end - 1))) {
      out += e->text;
      return end + 1;
    }
  }
  for (size_t len = std::min<size_t>(end - 1, 6); len >= 2; --len) {
    const HtmlEntity* e = findEntity(s.substr(1, len));
    if (e != nullptr && e->bare) {
      if (inAttribute && len + 1 < s.size() && (s[len + 1] == '=' || alnum(s[len + 1]))) return 0;
      out += e->text;
      return len + 1;
    }
  }
  return 0;
}

}  // namespace

size_t htmlReference(std::string_view s, bool inAttribute, std::string& out) {
  if (s.size() < 2) return 0;
  return s[1] == '#' ? numericReference(s, out) : namedReference(s, inAttribute, out);
}

std::string htmlUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(s.substr(i, amp - i));
    const size_t used = htmlReference(s.substr(amp), false, out);
    if (used == 0) out += '&';
    i = amp + std::max<size_t>(used, 1);
  }
  out.append(s.substr(i));
  return out;
}

}  // namespace varnix
