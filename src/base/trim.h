#pragma once
// Trimming of ASCII white space (space, tab, line feed, carriage return, form
// feed, vertical tab) and of a known prefix.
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

// Trimmed, then without the quotes (double or single) at either end, trimmed again.
inline std::string_view trimQuotes(std::string_view s) {
  s = trimSpace(s);
  while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
  return trimSpace(s);
}

// `s` without `prefix` when it starts with it, else unchanged.
inline std::string_view dropPrefix(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix) ? s.substr(prefix.size()) : s;
}

}  // namespace varnix
