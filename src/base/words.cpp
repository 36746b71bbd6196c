/*
 * Writes text as one line: words separated by single spaces, or list items with a separator
 * between.
 */
#include "base/words.h"

#include "base/trim.h"

namespace varnix {

std::string collapseSpace(std::string_view text) {
  std::string out;
  for (std::string_view rest = trimSpace(text); !rest.empty(); rest = trimLeftSpace(rest)) {
    const size_t end = rest.find_first_of(kAsciiSpace);
    if (!out.empty()) out += ' ';
    out += rest.substr(0, end);
    // Example: "  a \t b\n" yields "a" and then "b", giving "a b"; text of only white space gives
    // an empty string.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  return out;
}

std::string joined(std::span<const std::string> items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace varnix
