#pragma once
// Shell-style patterns for a single file name: "*" any run of characters, "?"
// one character, "[...]" a class ("^" negates, "a-z" ranges, "\" escapes).
// Case-sensitive; a malformed pattern matches nothing.
#include <cstdint>
#include <string_view>
#include <vector>

namespace varnix {

class NameGlob {
 public:
  explicit NameGlob(std::string_view pattern);

  bool valid() const { return valid_; }
  bool matches(std::string_view name) const;

 private:
  struct Range {
    char32_t lo, hi;
  };
  struct Token {
    enum Kind : uint8_t { Byte, AnyChar, AnyRun, Class } kind;
    bool negated = false;
    char32_t ch = 0;
    uint32_t firstRange = 0, rangeCount = 0;  // into ranges_
  };

  bool parse(std::string_view pattern);
  bool matchesAt(const Token& t, char32_t c) const;

  std::vector<Token> tokens_;
  std::vector<Range> ranges_;
  bool valid_ = true;
};

}  // namespace varnix
