/*
 * Reads a single value written as JSON or as a Python literal, by recursive descent over strings,
 * objects, lists, tuples, numbers and the words True/False/None and their JSON spellings.
 * readValue picks a branch by the first character and calls itself for nested items through
 * readSequence, and a depth limit bounds the recursion. readLiteral moves the caller's position
 * only when a value was read. decodeLoose first tries the repairing JSON decoder and then the
 * literal reader, which must use up the whole text.
 */
#include "model/written_calls/loose_literal.h"

#include "base/trim.h"
#include "base/utf8.h"
#include "model/repair_json.h"

namespace varnix {

namespace {

// Values nested deeper than this are rejected, which keeps the recursion bounded on hostile or
// runaway input.
constexpr int kLiteralDepthLimit = 64;

void skipLooseSpace(std::string_view s, size_t& at) {
  while (at < s.size() && kAsciiSpace.find(s[at]) != std::string_view::npos) ++at;
}

// Needs exactly `n` hex digits, so fewer digits left or any non-hex character gives nothing. For
// example, "00e9" gives 0xE9.
std::optional<uint32_t> hexDigits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = at; i < at + n; ++i) {
    char c = s[i];
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      v |= static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return v;
}

// A string in single, double or tripled quotes with C-like escapes.
std::optional<std::string> readString(std::string_view s, size_t& at) {
  // The caller has checked that `s[at]` is a quote. Three equal quotes open a string that only
  // three of the same quote close. An unclosed string gives nothing and leaves `at` unchanged.
  const char q = s[at];
  const bool triple = s.substr(at, 3) == std::string(3, q);
  size_t i = at + (triple ? 3 : 1);
  std::string out;
  while (i < s.size()) {
    char c = s[i];
    if (triple ? s.substr(i, 3) == std::string(3, q) : c == q) {
      at = i + (triple ? 3 : 1);
      return out;
    }
    // A backslash that is the last character is kept as a plain character.
    if (c == '\\' && i + 1 < s.size()) {
      char e = s[i + 1];
      i += 2;
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case '0': out += '\0'; break;
        case 'u':
        case 'x': {
          size_t n = e == 'u' ? 4 : 2;
          auto v = hexDigits(s, i, n);
          if (!v) return std::nullopt;
          i += n;
          uint32_t cp = *v;
          // A surrogate pair written as two escapes.
          if (cp >= 0xD800 && cp < 0xDC00 && s.substr(i, 2) == "\\u") {
            if (auto low = hexDigits(s, i + 2, 4); low && *low >= 0xDC00 && *low < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
              i += 6;
            }
          }
          appendUtf8(out, cp);
          break;
        }
        // A backslash before a line break drops both characters.
        case '\n': break;  // a continued line
        default: out += e;  // \" \' \\ \/ and anything else as itself
      }
      continue;
    }
    out += c;
    ++i;
  }
  return std::nullopt;
}

bool wordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Takes a run of word characters, ".", "-" and "+", then accepts it only as a keyword or as a JSON
// number. "-3" and "1e5" are accepted; a bare name such as "foo" is rejected, and `at` stays where
// it was.
std::optional<json> readNumberOrWord(std::string_view s, size_t& at) {
  size_t end = at;
  while (end < s.size() && (wordChar(s[end]) || s[end] == '.' || s[end] == '-' || s[end] == '+')) ++end;
  std::string_view word = s.substr(at, end - at);
  if (word.empty()) return std::nullopt;
  json value;
  if (word == "True" || word == "true") {
    value = true;
  } else if (word == "False" || word == "false") {
    value = false;
  } else if (word == "None" || word == "null") {
    value = nullptr;
  } else {
    auto number = parseJson(word);
    if (!number || !number->is_number()) return std::nullopt;
    value = std::move(*number);
  }
  at = end;
  return value;
}

std::optional<json> readValue(std::string_view s, size_t& at, int depth);

// The members or elements up to `close`, commas between, one trailing comma allowed.
template <class Add>
bool readSequence(std::string_view s, size_t& at, char close, Add add) {
  // `at` is on the opener, which is skipped here. "[1,]" is accepted, while "[,]", "[1 2]" and
  // text ending before the closer are rejected.
  ++at;
  while (true) {
    skipLooseSpace(s, at);
    if (at >= s.size()) return false;
    if (s[at] == close) {
      ++at;
      return true;
    }
    if (!add()) return false;
    skipLooseSpace(s, at);
    if (at < s.size() && s[at] == ',') {
      ++at;
    } else if (at >= s.size() || s[at] != close) {
      return false;
    }
  }
}

std::optional<json> readValue(std::string_view s, size_t& at, int depth) {
  skipLooseSpace(s, at);
  if (at >= s.size() || depth > kLiteralDepthLimit) return std::nullopt;
  char c = s[at];
  // Strings are read directly; for anything else, the value kind is chosen by the first character.
  if (c == '"' || c == '\'') {
    auto str = readString(s, at);
    if (!str) return std::nullopt;
    return json(std::move(*str));
  }
  if (c == '{') {
    json obj = json::object();
    bool ok = readSequence(s, at, '}', [&] {
      skipLooseSpace(s, at);
      // Keys must be quoted strings, in either quote style.
      if (at >= s.size() || (s[at] != '"' && s[at] != '\'')) return false;
      auto key = readString(s, at);
      skipLooseSpace(s, at);
      if (!key || at >= s.size() || s[at] != ':') return false;
      ++at;
      auto value = readValue(s, at, depth + 1);
      if (!value) return false;
      obj[*key] = std::move(*value);
      return true;
    });
    if (!ok) return std::nullopt;
    return obj;
  }
  // A Python tuple "(…)" becomes a JSON array and must close with ")".
  if (c == '[' || c == '(') {
    json list = json::array();
    bool ok = readSequence(s, at, c == '[' ? ']' : ')', [&] {
      auto value = readValue(s, at, depth + 1);
      if (!value) return false;
      list.push_back(std::move(*value));
      return true;
    });
    if (!ok) return std::nullopt;
    return list;
  }
  // For example, "True" gives true and "None" gives null.
  return readNumberOrWord(s, at);
}

}  // namespace

std::optional<json> readLiteral(std::string_view text, size_t& at) {
  // Reads from a copy of the position, so a failed read leaves the caller's `at` unchanged.
  size_t pos = at;
  auto value = readValue(text, pos, 0);
  if (value) at = pos;
  return value;
}

std::optional<json> decodeLoose(std::string_view text) {
  // The literal reader only sees what the repairing decoder rejects. For example, `{'a': (1, 2),}`
  // read by it gives {"a":[1,2]}. Anything but white space after the value rejects the whole text.
  if (auto direct = decodeRepaired(text)) return direct;
  size_t at = 0;
  auto value = readLiteral(text, at);
  if (!value || !trimSpace(text.substr(at)).empty()) return std::nullopt;
  return value;
}

}  // namespace varnix
