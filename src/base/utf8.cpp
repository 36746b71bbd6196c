/*
 * Handles UTF-8 in string views: cuts land on character boundaries by checking for continuation
 * bytes, while validation, repair, lower case and folding use ICU's decoding macros and case
 * functions. The cut helpers build on utf8Head and utf8Tail.
 */
#include "base/utf8.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace varnix {

namespace {

// Length of the valid character at `i`, or 0 when the bytes there are invalid or incomplete.
size_t charLen(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t at = static_cast<int32_t>(i);
  UChar32 c;
  // U8_NEXT moves `at` past the character, or past bad bytes while setting a negative code point,
  // so the distance moved is the length.
  U8_NEXT(p, at, static_cast<int32_t>(s.size()), c);
  return c < 0 ? 0 : static_cast<size_t>(at) - i;
}

}  // namespace

void appendUtf8(std::string& out, uint32_t codePoint) {
  char buf[4];
  int32_t n = 0;
  // Four bytes hold the longest encoding; the unsafe macro checks nothing, so larger values are
  // the caller's to avoid.
  U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), n, static_cast<UChar32>(codePoint));
  out.append(buf, static_cast<size_t>(n));
}

std::string_view utf8Head(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s;
  // The byte at the cut starts the first character left out; step back to a character start.
  size_t end = limit;
  while (end > 0 && (static_cast<uint8_t>(s[end]) & 0xC0) == 0x80) --end;
  // Example: for "aé" (61 C3 A9) and limit 2, s[2] is a continuation byte, so end falls to 1 and
  // the result is "a".
  return s.substr(0, end);
}

std::string_view utf8Tail(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s;
  size_t start = s.size() - limit;
  while (start < s.size() && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) ++start;
  return s.substr(start);
}

std::string cutEnd(std::string_view s, size_t limit) {
  if (s.size() <= limit) return std::string(s);
  // Here and in keepTail the mark is added beyond `limit`, so the result can be longer than
  // `limit` by the mark's size.
  std::string out(utf8Head(s, limit));
  out += kCutMark;
  return out;
}

std::string keepTail(std::string_view s, size_t limit) {
  if (s.size() <= limit) return std::string(s);
  std::string out(kHeadCutMark);
  out += utf8Tail(s, limit);
  return out;
}

std::string joinHeadTail(std::string_view s, size_t head, size_t tail, std::string_view mark) {
  std::string out(utf8Head(s, head));
  out += mark;
  // The tail is taken from the bytes after the head, so the two never overlap.
  out += utf8Tail(s.substr(std::min(head, s.size())), tail);
  return out;
}

std::string firstLine(std::string_view s, size_t limit) {
  const size_t nl = s.find('\n');
  if (nl != std::string_view::npos) s = s.substr(0, nl);
  if (s.size() <= limit) return std::string(s);
  std::string out(utf8Head(s, limit));
  out += "…";
  return out;
}

bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = charLen(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string toValidUtf8(std::string_view s, std::string_view replacement) {
  std::string out;
  out.reserve(s.size());
  bool inBad = false;
  for (size_t i = 0; i < s.size();) {
    const uint8_t b = static_cast<uint8_t>(s[i]);
    const size_t n = b < 0x80 ? 1 : charLen(s, i);
    if (n == 0) {
      // Only the first bad byte of a run adds the replacement and a valid character ends the run,
      // so "a", two bad bytes, "b" gives one replacement between.
      if (!inBad) out += replacement;
      inBad = true;
      ++i;
      continue;
    }
    inBad = false;
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

size_t incompleteTail(std::string_view s) {
  // Look at most three bytes back for a lead byte whose character is cut off.
  for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const uint8_t b = static_cast<uint8_t>(s[s.size() - back]);
    if ((b & 0xC0) == 0x80) continue;
    size_t need = 0;
    if ((b & 0xE0) == 0xC0) need = 2;
    else if ((b & 0xF0) == 0xE0) need = 3;
    else if ((b & 0xF8) == 0xF0) need = 4;
    // Example: a string ending in E2 82 skips 82, finds a three-byte lead two back and returns 2;
    // an ASCII or complete last character gives 0.
    return need > back ? back : 0;
  }
  return 0;
}

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto len = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < len;) {
    if (p[i] < 0x80) {
      const char c = static_cast<char>(p[i++]);
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
      continue;
    }
    UChar32 c;
    U8_NEXT(p, i, len, c);
    // U8_NEXT also moves past bad bytes, so the loop always advances.
    appendUtf8(out, c < 0 ? 0xFFFD : static_cast<uint32_t>(u_tolower(c)));
  }
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
  const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
  const auto la = static_cast<int32_t>(a.size());
  const auto lb = static_cast<int32_t>(b.size());
  int32_t i = 0, j = 0;
  while (i < la && j < lb) {
    UChar32 ca, cb;
    U8_NEXT(pa, i, la, ca);
    U8_NEXT(pb, j, lb, cb);
    // Simple folding maps one code point to one, so ß against ss compares unequal.
    if (ca != cb && u_foldCase(ca, U_FOLD_CASE_DEFAULT) != u_foldCase(cb, U_FOLD_CASE_DEFAULT)) return false;
  }
  // Equal only when both inputs end together.
  return i == la && j == lb;
}

}  // namespace varnix
