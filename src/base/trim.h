#pragma once
// Trimming of ASCII white space (space, tab, line feed, carriage return, form feed, vertical tab).
#include <string_view>

namespace varnix {

inline constexpr std::string_view kAsciiSpace = " \t\n\r\f\v";

inline std::string_view trimLeftSpace(std::string_view s) {
  size_t start = s.find_first_not_of(kAsciiSpace);
  return start == std::string_view::npos ? std::string_view() : s.substr(start);
}

inline std::string_view trimRightSpace(std::string_view s) {
  size_t end = s.find_last_not_of(kAsciiSpace);
  return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

inline std::string_view trimSpace(std::string_view s) { return trimRightSpace(trimLeftSpace(s)); }

}  // namespace varnix
