#include "shell/terminal/terminal_text.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace varnix {

namespace {

// The marks and embeddings that change the direction text is laid out in.
bool reordering(UChar32 c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// What JSON leaves raw but a terminal must not get: DEL, the C1 controls
// (U+009B is CSI to some terminals) and the reordering characters.
bool rawInJson(UChar32 c) { return c == 0x7F || (c >= 0x80 && c <= 0x9F) || reordering(c); }

// `prefix` and `digits` lower-case hex digits of `value`.
void appendHex(std::string& out, std::string_view prefix, unsigned value, int digits) {
  constexpr std::string_view kHex = "0123456789abcdef";
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

void appendControl(std::string& out, char c) {
  switch (c) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    case '\v': out += "\\v"; return;
    case '\x1b': out += "\\e"; return;
    default: appendHex(out, "\\x", static_cast<unsigned char>(c), 2);
  }
}

}  // namespace

std::string terminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < len;) {
    const int32_t start = i;
    if (p[i] < 0x80) {
      const char c = static_cast<char>(p[i++]);
      const bool lineEnd = c == '\r' && i < len && p[i] == '\n';
      if (c == '\n' || c == '\t' || lineEnd || (c >= 0x20 && c != 0x7F)) out += c;
      else appendControl(out, c);
      continue;
    }
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c < 0) {
      for (int32_t k = start; k < i; ++k) appendHex(out, "\\x", p[k], 2);
    } else if (rawInJson(c)) {
      appendHex(out, "\\u", static_cast<unsigned>(c), 4);
    } else {
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out;
}

std::string jsonTerminalSafe(std::string_view jsonText) {
  std::string out;
  out.reserve(jsonText.size());
  const auto* p = reinterpret_cast<const uint8_t*>(jsonText.data());
  const auto len = static_cast<int32_t>(jsonText.size());
  for (int32_t i = 0; i < len;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    // Such characters stand only inside strings, where an escape means the same.
    if (c >= 0 && rawInJson(c)) appendHex(out, "\\u", static_cast<unsigned>(c), 4);
    else out.append(jsonText.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  return out;
}

}  // namespace varnix
