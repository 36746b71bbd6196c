/*
 * Compiles a shell-style file-name pattern into a flat list of tokens and matches names against
 * it. Each class token points at its own slice of the shared range list by start and count.
 * Parsing runs once in the constructor, and a failure leaves valid_ false so that matches returns
 * false for every name. Plain characters compare byte by byte, while "?" and classes decode one
 * UTF-8 character from the name, so "?" takes a whole multi-byte character.
 */
#include "search/name_glob.h"

namespace varnix {

namespace {

// The character at `at` and its length; an invalid byte is U+FFFD of length 1.
char32_t decodeUtf8(std::string_view s, size_t at, size_t& length) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t b0 = byte(at);
  length = 1;
  if (b0 < 0x80) return b0;
  // The lead byte gives the sequence length, its payload bits and the smallest value that length
  // may encode; for example "é" is C3 A9, so c = 0x03 and then (0x03 << 6) | 0x29 = 0xE9 with
  // length 2.
  size_t n = 0;
  char32_t c = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) n = 2, c = b0 & 0x1F, min = 0x80;
  else if ((b0 & 0xF0) == 0xE0) n = 3, c = b0 & 0x0F, min = 0x800;
  else if ((b0 & 0xF8) == 0xF0) n = 4, c = b0 & 0x07, min = 0x10000;
  else return 0xFFFD;
  // A sequence cut off by the end of the string decodes as U+FFFD of length 1.
  if (at + n > s.size()) return 0xFFFD;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  // Overlong forms, values past U+10FFFF and UTF-16 surrogates are rejected like bad bytes.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  length = n;
  return c;
}

}  // namespace

// When parsing fails, tokens_ may hold a partial list, but valid_ keeps matches from using it.
NameGlob::NameGlob(std::string_view pattern) { valid_ = parse(pattern); }

bool NameGlob::parse(std::string_view p) {
  size_t i = 0;
  // One character of a class, "\" escaping the next; false at the end or on an invalid byte.
  const auto classChar = [&](char32_t& c) {
    if (i < p.size() && p[i] == '\\') ++i;
    if (i >= p.size()) return false;
    size_t len = 0;
    c = decodeUtf8(p, i, len);
    i += len;
    // A U+FFFD written in the pattern has length 3 and is accepted; only an undecodable byte
    // fails.
    return !(c == 0xFFFD && len == 1);
  };
  while (i < p.size()) {
    const char ch = p[i];
    if (ch == '*') {
      ++i;
      // Consecutive stars collapse into one AnyRun, so "a**b" has a single backtracking point.
      if (tokens_.empty() || tokens_.back().kind != Token::AnyRun) tokens_.push_back({Token::AnyRun});
    } else if (ch == '?') {
      ++i;
      tokens_.push_back({Token::AnyChar});
    } else if (ch == '[') {
      ++i;
      Token t{Token::Class};
      if (i < p.size() && p[i] == '^') t.negated = true, ++i;
      t.firstRange = static_cast<uint32_t>(ranges_.size());
      for (;;) {
        if (i >= p.size()) return false;
        // The close bracket counts only after at least one range, so "[]" and "[^]" are malformed.
        if (p[i] == ']' && t.rangeCount > 0) {
          ++i;
          break;
        }
        // A range end may not be a bare "-" or "]".
        if (p[i] == '-' || p[i] == ']') return false;
        Range r{};
        if (!classChar(r.lo)) return false;
        r.hi = r.lo;
        if (i < p.size() && p[i] == '-') {
          ++i;
          if (i >= p.size() || p[i] == '-' || p[i] == ']' || !classChar(r.hi)) return false;
        }
        ranges_.push_back(r);
        ++t.rangeCount;
      }
      tokens_.push_back(t);
    } else {
      // Plain characters compare byte by byte; "\" makes the next byte plain.
      if (ch == '\\' && ++i >= p.size()) return false;
      Token t{Token::Byte};
      // A multi-byte character outside a class becomes one Byte token per byte.
      t.ch = static_cast<uint8_t>(p[i++]);
      tokens_.push_back(t);
    }
  }
  return true;
}

bool NameGlob::matchesAt(const Token& t, char32_t c) const {
  switch (t.kind) {
    case Token::Byte: return c == t.ch;
    case Token::AnyChar: return true;
    case Token::Class: {
      bool in = false;
      for (uint32_t k = 0; k < t.rangeCount && !in; ++k) {
        const Range& r = ranges_[t.firstRange + k];
        in = r.lo <= c && c <= r.hi;
      }
      // A negated class matches exactly the characters that fall in none of its ranges.
      return in != t.negated;
    }
    // matches consumes AnyRun tokens itself, so they never match a character here.
    case Token::AnyRun: break;
  }
  return false;
}

bool NameGlob::matches(std::string_view name) const {
  if (!valid_) return false;
  // Classic wildcard matching: on a mismatch, let the last "*" take one more character.
  size_t ti = 0, si = 0;
  // SIZE_MAX means no star is seen yet, so a mismatch fails the whole name.
  size_t starToken = SIZE_MAX, starText = 0;
  while (si < name.size()) {
    if (ti < tokens_.size() && tokens_[ti].kind == Token::AnyRun) {
      starToken = ti++;
      starText = si;
      continue;
    }
    if (ti < tokens_.size()) {
      const Token& t = tokens_[ti];
      size_t len = 1;
      const char32_t c = t.kind == Token::Byte ? static_cast<uint8_t>(name[si]) : decodeUtf8(name, si, len);
      if (matchesAt(t, c)) {
        ++ti;
        si += len;
        continue;
      }
    }
    if (starToken == SIZE_MAX) return false;
    // Retry just after the star, letting it absorb one more byte: for "*b" against "ab", 'b' fails
    // on 'a', then the star takes 'a' and 'b' matches.
    ti = starToken + 1;
    si = ++starText;
  }
  while (ti < tokens_.size() && tokens_[ti].kind == Token::AnyRun) ++ti;
  return ti == tokens_.size();
}

}  // namespace varnix
