#include "search/literal_finder.h"

#include <emmintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace varnix {

namespace {

constexpr bool isAsciiLetter(uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// How common each byte is in source code and prose, higher is more common;
// the needle's rarest bytes make the fewest false candidates.
constexpr std::array<uint8_t, 256> makeRanks() {
  std::array<uint8_t, 256> r{};
  for (int c = 0x80; c < 256; ++c) r[c] = 20;
  for (int c = 0; c < 0x20; ++c) r[c] = 5;
  const auto ladder = [&](std::string_view chars, int top, int step) {
    for (char c : chars) {
      r[static_cast<uint8_t>(c)] = static_cast<uint8_t>(top);
      top -= step;
    }
  };
  ladder("etaoinsrlcdhupmfgbywvkxjqz", 240, 3);
  ladder("STEAIRCONLPDMFBUHGWVKYXJQZ", 150, 3);
  ladder("0128345679", 130, 3);
  ladder(" \n.(),;=_\"/:-{}\t'*[]<>+!&#|\\\r$%?@`~^", 255, 6);
  return r;
}
constexpr std::array<uint8_t, 256> kRanks = makeRanks();

}  // namespace

LiteralFinder::LiteralFinder(std::string_view needle, bool foldAscii) : needle_(needle), fold_(foldAscii) {
  const auto rank = [&](uint8_t c) {
    if (!fold_ || !isAsciiLetter(c)) return static_cast<int>(kRanks[c]);
    // Both cases are candidates: count the more common one, a little more.
    return static_cast<int>(std::max(kRanks[c | 0x20], kRanks[c & ~0x20])) + 8;
  };
  if (fold_) {
    for (char& c : needle_) {
      if (isAsciiLetter(static_cast<uint8_t>(c))) c = static_cast<char>(c | 0x20);
    }
  }
  size_t a = 0;
  for (size_t i = 1; i < needle_.size(); ++i) {
    if (rank(needle_[i]) < rank(needle_[a])) a = i;
  }
  size_t b = a == 0 && needle_.size() > 1 ? 1 : 0;
  for (size_t i = 0; i < needle_.size(); ++i) {
    if (i != a && rank(needle_[i]) < rank(needle_[b])) b = i;
  }
  first_ = std::min(a, b);
  second_ = std::max(a, b);
  commonness_ = rank(needle_[first_]) + rank(needle_[second_]);
}

bool LiteralFinder::matchesAt(const char* p) const {
  if (!fold_) return std::memcmp(p, needle_.data(), needle_.size()) == 0;
  for (size_t i = 0; i < needle_.size(); ++i) {
    const auto t = static_cast<uint8_t>(p[i]);
    const auto n = static_cast<uint8_t>(needle_[i]);
    if (t != n && !(isAsciiLetter(n) && (t | 0x20) == n)) return false;
  }
  return true;
}

size_t LiteralFinder::find(std::string_view text, size_t from) const {
  const size_t len = needle_.size();
  if (from > text.size() || text.size() - from < len) return std::string_view::npos;
  const char* const base = text.data();
  const size_t last = text.size() - len;  // the last possible start
  const auto c1 = static_cast<uint8_t>(needle_[first_]);
  const auto c2 = static_cast<uint8_t>(needle_[second_]);
  // A letter matches in either case when its byte with the 0x20 bit set equals the lower one.
  const bool fold1 = fold_ && isAsciiLetter(c1);
  const bool fold2 = fold_ && isAsciiLetter(c2);
  const __m128i v1 = _mm_set1_epi8(static_cast<char>(c1));
  const __m128i v2 = _mm_set1_epi8(static_cast<char>(c2));
  const __m128i f1 = _mm_set1_epi8(fold1 ? 0x20 : 0);
  const __m128i f2 = _mm_set1_epi8(fold2 ? 0x20 : 0);
  size_t p = from;
  // Sixteen starts at a time while all of them could still hold the needle.
  for (; p + 15 <= last; p += 16) {
    const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + p + first_)), f1);
    const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + p + second_)), f2);
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, v1), _mm_cmpeq_epi8(b, v2))));
    while (mask != 0) {
      const size_t start = p + static_cast<size_t>(__builtin_ctz(mask));
      if (matchesAt(base + start)) return start;
      mask &= mask - 1;
    }
  }
  for (; p <= last; ++p) {
    if (matchesAt(base + p)) return p;
  }
  return std::string_view::npos;
}

}  // namespace varnix
