#pragma once
// Fast search for a fixed byte string in a whole buffer: two rare bytes of the
// needle are looked for sixteen positions at a time, candidates then compared whole.
#include <cstddef>
#include <string>
#include <string_view>

namespace varnix {

class LiteralFinder {
 public:
  // `needle` must not be empty. With `foldAscii`, ASCII letters match in either case.
  LiteralFinder(std::string_view needle, bool foldAscii);

  // The first occurrence at or after `from`, or npos.
  size_t find(std::string_view text, size_t from) const;

  // How often the two bytes looked for occur in usual text; of two finders
  // the one with the lower figure meets fewer false candidates.
  int commonness() const { return commonness_; }

 private:
  bool matchesAt(const char* p) const;

  std::string needle_;  // letters lowered when folding
  bool fold_;
  size_t first_, second_;  // offsets of the two rare bytes, first_ <= second_
  int commonness_;
};

}  // namespace varnix
