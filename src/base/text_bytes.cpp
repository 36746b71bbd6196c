/*
 * Detects binary content by a zero byte and converts line endings between CRLF and LF, each in one
 * pass.
 */
#include "base/text_bytes.h"

#include <algorithm>
#include <cstring>

namespace varnix {

bool isBinary(std::string_view bytes) {
  return std::memchr(bytes.data(), 0, std::min<size_t>(bytes.size(), 8000)) != nullptr;
}

std::string crlfToLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  // Each piece ends before the \r; starting the next piece at the \n keeps that byte, so "a\r\nb"
  // gives "a" and then "\nb".
  for (size_t at; (at = text.find("\r\n", start)) != std::string_view::npos; start = at + 1) {
    out.append(text.substr(start, at - start));
  }
  out.append(text.substr(start));
  return out;
}

std::string lfToCrlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  size_t start = 0;
  for (size_t at; (at = text.find('\n', start)) != std::string_view::npos; start = at + 1) {
    out.append(text.substr(start, at - start));
    out.append("\r\n");
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace varnix
