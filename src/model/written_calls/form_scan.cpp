/*
 * Scanning helpers that the form readers share. bracketed finds a JSON or Python value by matching
 * its brackets while skipping quoted text, can mend a value that a stop or the text's end cut
 * short, and hands the text to decodeLoose. callsOf and callOf turn the decoded value into calls,
 * whichever keys name the tool and hold its arguments. pythonCall and pythonCalls read `name(k=v)`
 * calls with readLiteral. callsAt ties these together: it tries JSON first and Python-style calls
 * second, and reports the tool name when the text ends inside a JSON call.
 */
#include "model/written_calls/form_scan.h"

#include <re2/re2.h>

#include "base/trim.h"
#include "base/utf8.h"
#include "model/written_calls/loose_literal.h"

namespace varnix::scan {

// The `i <= s.size()` check keeps substr from throwing. At `i == s.size()` only an empty `w`
// matches.
bool startsAt(std::string_view s, size_t i, std::string_view w) { return i <= s.size() && s.substr(i).starts_with(w); }

// Folds ASCII letters on both sides, so `w` may be written in either case.
bool startsAtFolded(std::string_view s, size_t i, std::string_view w) {
  if (i + w.size() > s.size()) return false;
  for (size_t k = 0; k < w.size(); ++k) {
    char a = s[i + k];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    char b = w[k];
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

bool take(std::string_view s, size_t& i, std::string_view w) {
  if (!startsAt(s, i, w)) return false;
  i += w.size();
  return true;
}

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && kAsciiSpace.find(s[i]) != std::string_view::npos) ++i;
  return i;
}

// Used where a line break must not be crossed, such as between a Python call's name and its "(".
size_t skipBlanks(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

static bool identChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Unlike identChar, also allows "." and "-", as tool names may contain them.
bool nameChar(char c) { return identChar(c) || c == '.' || c == '-'; }

std::string nameIn(std::string_view s) {
  // Takes the first string under a name-like key, in single or double quotes. For example,
  // `{"name": "read_file", "arguments": {"pa` gives "read_file". The result is empty when nothing
  // matches.
  static const RE2 pattern(R"re(["'](?:name|function|tool_name|action)["']\s*:\s*["']([^"']+)["'])re");
  std::string name;
  RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), pattern, &name);
  return name;
}

// Keeps a stack of expected closers and skips quoted text, including backslash escapes, so
// brackets and stops inside strings are ignored.
Value bracketed(std::string_view s, size_t i, Stops stops, bool mend) {
  std::string closers;
  char quote = 0;
  for (size_t j = i; j < s.size(); ++j) {
    char c = s[j];
    if (quote != 0) {
      if (c == '\\') {
        ++j;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    for (auto stop : stops) {
      if (stop.empty() || !startsAt(s, j, stop)) continue;
      // With mending, the text before the stop is trimmed and the open closers are appended
      // innermost first. For example, `{"a": [1` gives `{"a": [1]}`.
      if (!mend) return {std::nullopt, j, false};
      std::string mended(trimRightSpace(s.substr(i, j - i)));
      mended.append(closers.rbegin(), closers.rend());
      return {decodeLoose(mended), j, false};
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '{' || c == '[') {
      closers += c == '{' ? '}' : ']';
    } else if (c == '}' || c == ']') {
      // A closer that does not match the innermost opener ends the scan with no value, and the
      // value does not count as cut.
      if (closers.empty() || closers.back() != c) return {std::nullopt, j, false};
      closers.pop_back();
      // The opener's own closer has been reached, so the span from `i` through it is decoded and
      // the end is just past it.
      if (closers.empty()) return {decodeLoose(s.substr(i, j + 1 - i)), j + 1, false};
    }
  }
  // A closing bracket too few at the very end: the model finished but forgot one.
  std::string_view written = trimRightSpace(s.substr(i));
  // Mending at the text's end needs a closed string and a last character that is a closing
  // bracket. For example, `{"a": {"b": 1}` becomes `{"a": {"b": 1}}`.
  if (quote == 0 && mend && (written.ends_with('}') || written.ends_with(']'))) {
    std::string mended(written);
    mended.append(closers.rbegin(), closers.rend());
    if (auto value = decodeLoose(mended)) return {std::move(value), s.size(), false};
  }
  // Any other unfinished value counts as cut, with the end at the text's end.
  return {std::nullopt, s.size(), true};
}

// String arguments are passed on as they stand, null becomes an empty object, and anything else is
// written out as JSON.
static std::string argsText(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "{}";
  return marshalPlain(v);
}

// A nested "function" object wins, as in `{"type":"function","function":{…}}`. Otherwise the first
// string found under the name keys, in the listed order, is the name, and the first non-null
// argument key supplies the arguments.
static std::optional<FormCall> callOf(const json& obj) {
  if (!obj.is_object()) return std::nullopt;
  if (const json* inner = findMember(obj, "function"); inner != nullptr && inner->is_object()) return callOf(*inner);
  FormCall call;
  std::string nameKey;
  for (std::string_view key : {"name", "function", "tool_name", "tool", "action"}) {
    if (const json* n = findMember(obj, key); n != nullptr && n->is_string()) {
      call.name = n->get<std::string>();
      nameKey = key;
      break;
    }
  }
  if (call.name.empty()) return std::nullopt;
  for (std::string_view key : {"arguments", "parameters", "args", "input", "params", "tool_input", "action_input"}) {
    if (const json* a = findMember(obj, key); a != nullptr && !a->is_null()) {
      call.args = argsText(*a);
      return call;
    }
  }
  // The arguments written next to the name.
  json args = json::object();
  for (const auto& [key, value] : obj.items()) {
    if (equalFold(key, nameKey) || key == "type" || key == "id" || key == "call_id" || key == "tool_call_id" ||
        key == "index")
      continue;
    args[key] = value;
  }
  call.args = marshalPlain(args);
  return call;
}

std::optional<std::vector<FormCall>> callsOf(const json& v) {
  std::vector<FormCall> calls;
  // The protocol's own message shape, written as text.
  if (const json* list = v.is_object() ? findMember(v, "tool_calls") : nullptr; list != nullptr && list->is_array()) {
    return callsOf(*list);
  }
  if (v.is_object()) {
    auto call = callOf(v);
    if (!call) return std::nullopt;
    calls.push_back(std::move(*call));
    return calls;
  }
  // An empty array or a scalar holds no calls. A single item that is not a call rejects the whole
  // list.
  if (!v.is_array() || v.empty()) return std::nullopt;
  for (const json& item : v) {
    auto call = callOf(item);
    if (!call) return std::nullopt;
    calls.push_back(std::move(*call));
  }
  return calls;
}

// name(key=value, …) with keyword arguments only.
static std::optional<FormCall> pythonCall(std::string_view s, size_t& i) {
  // The name may contain dots, arguments must be keyword arguments, and a trailing comma before
  // ")" is accepted. For example, `read_file(path="a.txt", limit=5)` gives
  // `{"limit":5,"path":"a.txt"}`. `i` moves only when the whole call is read.
  size_t j = i;
  while (j < s.size() && (identChar(s[j]) || s[j] == '.')) ++j;
  if (j == i) return std::nullopt;
  FormCall call{std::string(s.substr(i, j - i)), {}};
  j = skipBlanks(s, j);
  if (!take(s, j, "(")) return std::nullopt;
  json args = json::object();
  while (true) {
    j = skipSpace(s, j);
    if (take(s, j, ")")) break;
    size_t key = j;
    while (j < s.size() && identChar(s[j])) ++j;
    if (j == key) return std::nullopt;
    std::string name(s.substr(key, j - key));
    j = skipSpace(s, j);
    if (!take(s, j, "=")) return std::nullopt;
    auto value = readLiteral(s, j);
    if (!value) return std::nullopt;
    args[name] = std::move(*value);
    j = skipSpace(s, j);
    if (take(s, j, ",")) continue;
    if (!take(s, j, ")")) return std::nullopt;
    break;
  }
  call.args = marshalPlain(args);
  i = j;
  return call;
}

// [a(…), b(…)] or a single call.
std::optional<std::vector<FormCall>> pythonCalls(std::string_view s, size_t& i) {
  // Without "[", a single call is read. Inside brackets, the calls are separated by commas with no
  // trailing comma, and "[]" is rejected. `i` moves only on success.
  size_t j = i;
  std::vector<FormCall> calls;
  if (!take(s, j, "[")) {
    auto call = pythonCall(s, j);
    if (!call) return std::nullopt;
    calls.push_back(std::move(*call));
    i = j;
    return calls;
  }
  while (true) {
    j = skipSpace(s, j);
    auto call = pythonCall(s, j);
    if (!call) return std::nullopt;
    calls.push_back(std::move(*call));
    j = skipSpace(s, j);
    if (take(s, j, ",")) continue;
    if (!take(s, j, "]")) return std::nullopt;
    break;
  }
  i = j;
  return calls;
}

// A JSON call (object or list) or Python-style calls at `i`.
std::optional<std::vector<FormCall>> callsAt(std::string_view s, size_t& i, Stops stops, std::string& cutName) {
  // A JSON call is tried first. When the text ends inside it, cutName is set and Python-style
  // calls are not tried.
  if (i < s.size() && (s[i] == '{' || s[i] == '[')) {
    Value v = bracketed(s, i, stops, false);
    if (v.cut) {
      cutName = nameIn(s.substr(i));
      return std::nullopt;
    }
    if (v.value) {
      if (auto calls = callsOf(*v.value)) {
        i = v.end;
        return calls;
      }
    }
  }
  // A bracketed value that is not a call falls through to this, at the same `i`.
  return pythonCalls(s, i);
}

}  // namespace varnix::scan
