/*
 * Parses text as JSON, trying once more after repairJSON. repairJSON unwraps a single fenced
 * block, drops commas that stand before a closing bracket, and escapes inside strings what strict
 * JSON forbids there. decodeJson reports parse errors without the library's tag. decodeRepaired
 * tries the text as given first and the repaired text only when that fails.
 */
#include "model/repair_json.h"

#include <cstdio>

#include "base/trim.h"

namespace varnix {

namespace {

constexpr std::string_view kFence = "```";

// The content of a text that is exactly one fenced block, else the text.
std::string_view unfence(std::string_view text) {
  std::string_view t = trimSpace(text);
  // Fences must stand at both ends of the trimmed text; otherwise the text comes back as given,
  // untrimmed.
  if (t.size() < 2 * kFence.size() || !t.starts_with(kFence) || !t.ends_with(kFence)) return text;
  std::string_view inner = t.substr(kFence.size(), t.size() - 2 * kFence.size());
  // The optional word after the opening fence names the language.
  size_t word = 0;
  while (word < inner.size()) {
    char c = inner[word];
    bool wordChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!wordChar) break;
    ++word;
  }
  // "```json\n{}\n```" gives "{}"; a block without a word keeps its whole content.
  return trimSpace(inner.substr(word));
}

bool closesAfterSpace(std::string_view s, size_t from) {
  size_t next = s.find_first_not_of(" \t\r\n", from);
  return next != std::string_view::npos && (s[next] == '}' || s[next] == ']');
}

bool keptEscape(char c) {
  switch (c) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': case 'u':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string repairJSON(std::string_view text) {
  std::string_view s = unfence(text);
  std::string out;
  out.reserve(s.size() + 16);
  bool inString = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!inString) {
      // Only outside strings: ", ]" and ",\n}" lose their comma, while a comma inside a string
      // stays.
      if (c == ',' && closesAfterSpace(s, i + 1)) continue;
      if (c == '"') inString = true;
      out += c;
      continue;
    }
    auto u = static_cast<unsigned char>(c);
    if (c == '"') {
      inString = false;
      out += c;
    } else if (c == '\\') {
      // A backslash before a character that JSON knows as an escape stays with it. Any other
      // backslash becomes a literal one, so "\d" turns into "\\d".
      if (i + 1 < s.size() && keptEscape(s[i + 1])) {
        out += c;
        out += s[++i];
      } else {
        out += "\\\\";
      }
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      // Carriage returns inside strings are dropped, so a "\r\n" line break becomes a single "\n"
      // escape.
      continue;
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

Result<json> decodeJson(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    // The library puts its own tag in front: "[json.exception.parse_error.101] ".
    std::string_view what = e.what();
    if (what.starts_with('[')) {
      if (size_t end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return fail(std::string(what));
  }
}

std::optional<json> decodeRepaired(std::string_view text) {
  // Text that already parses is returned as parsed, so repair never changes valid JSON.
  if (auto direct = decodeJson(text)) return std::move(*direct);
  if (auto repaired = decodeJson(repairJSON(text))) return std::move(*repaired);
  return std::nullopt;
}

}  // namespace varnix
