#include "model/written_calls/written_call.h"

#include <re2/re2.h>

#include <utility>
#include <vector>

#include "base/json.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "model/repair_json.h"

namespace varnix {

namespace {

constexpr std::string_view kCallEnd = "</tool_call>";
constexpr std::string_view kFunctionStart = "<function=";
constexpr std::string_view kFunctionEnd = "</function>";
constexpr std::string_view kParameterStart = "<parameter=";
constexpr std::string_view kParameterEnd = "</parameter>";

Error unreadable() { return Error("unvollständiger Aufruf"); }

// End of the string token starting at `pos` (just past its closing quote).
size_t skipString(std::string_view s, size_t pos) {
  for (size_t i = pos + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// End of the JSON value starting at `pos`; `s` is known to be valid JSON.
size_t skipValue(std::string_view s, size_t pos) {
  if (pos >= s.size()) return pos;
  if (s[pos] == '"') return skipString(s, pos);
  if (s[pos] == '{' || s[pos] == '[') {
    // Quoted strings are skipped, so brackets inside them do not count; for {"a":[1]} depth goes
    // 1, 2, 1, 0 and the end lands just after the last brace.
    int depth = 0;
    for (size_t i = pos; i < s.size();) {
      char c = s[i];
      if (c == '"') {
        i = skipString(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return s.size();
  }
  // Numbers, true, false and null end at the first delimiter or whitespace.
  size_t end = s.find_first_of(",}] \t\r\n", pos);
  return end == std::string_view::npos ? s.size() : end;
}

size_t skipJsonSpace(std::string_view s, size_t pos) {
  size_t next = s.find_first_not_of(" \t\r\n", pos);
  return next == std::string_view::npos ? s.size() : next;
}

struct RawMember {
  std::string key;
  std::string_view value;
};

// The members of the valid JSON object `s` with their values as written.
std::vector<RawMember> rawMembers(std::string_view s) {
  std::vector<RawMember> members;
  // The +1 steps past the opening brace.
  size_t pos = skipJsonSpace(s, 0) + 1;
  while (true) {
    pos = skipJsonSpace(s, pos);
    if (pos >= s.size() || s[pos] != '"') return members;
    size_t keyEnd = skipString(s, pos);
    auto key = decodeJson(s.substr(pos, keyEnd - pos));
    pos = skipJsonSpace(s, keyEnd) + 1;  // past ':'
    pos = skipJsonSpace(s, pos);
    size_t valueEnd = skipValue(s, pos);
    // A key that fails to decode drops its member, but the walk still moves past its value.
    if (key && key->is_string()) members.push_back({key->get<std::string>(), s.substr(pos, valueEnd - pos)});
    pos = skipJsonSpace(s, valueEnd) + 1;  // past ',' or '}'
  }
}

struct JsonCallParts {
  std::string name;
  std::string arguments;
};

// Reads the call object from valid or repairable JSON text; nothing when it is no call object.
std::optional<JsonCallParts> readCallObject(std::string_view text) {
  // rawMembers assumes valid JSON, so the whole text is decoded first and rejected unless it is an
  // object.
  auto parsed = decodeJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  JsonCallParts parts;
  std::string_view arguments;
  std::string_view parameters;
  std::string_view args;
  // Arguments written next to the name, when there is no member for them.
  json beside = json::object();
  // Later members win, as with any decoder that assigns member by member.
  for (const auto& m : rawMembers(trimSpace(text))) {
    // Keys match ignoring case, so "Name" and "ARGUMENTS" count too.
    if (equalFold(m.key, "name")) {
      auto value = decodeJson(m.value);
      if (!value) return std::nullopt;
      // A null name is skipped and leaves any earlier name in place.
      if (value->is_null()) continue;
      if (!value->is_string()) return std::nullopt;
      parts.name = value->get<std::string>();
    } else if (equalFold(m.key, "arguments")) {
      // A literal null counts as no arguments at all.
      arguments = m.value == "null" ? std::string_view() : m.value;
    } else if (equalFold(m.key, "parameters")) {
      parameters = m.value == "null" ? std::string_view() : m.value;
    } else if (equalFold(m.key, "args")) {
      args = m.value == "null" ? std::string_view() : m.value;
    } else if (m.key != "type" && m.key != "id") {
      if (auto value = decodeJson(m.value)) beside[m.key] = std::move(*value);
    }
  }
  // Precedence is arguments, then parameters, then args, then the members beside the name, then
  // "{}"; the chosen text is kept exactly as written.
  if (!arguments.empty()) {
    parts.arguments = std::string(arguments);
  } else if (!parameters.empty()) {
    parts.arguments = std::string(parameters);
  } else if (!args.empty()) {
    parts.arguments = std::string(args);
  } else if (!beside.empty()) {
    parts.arguments = marshalPlain(beside);
  } else {
    parts.arguments = "{}";
  }
  return parts;
}

}  // namespace

WrittenCall jsonCall(std::string_view text) {
  WrittenCall call;
  std::string_view body = text;
  // The body stops before the first "</tool_call>", and Rest starts at that tag, not past it.
  if (size_t end = text.find(kCallEnd); end != std::string_view::npos) {
    body = text.substr(0, end);
    call.Rest = text.substr(end);
  } else {
    // An empty view at the end keeps Rest pointing into `text`.
    call.Rest = text.substr(text.size());
  }
  auto parts = readCallObject(body);
  if (!parts) {
    std::string repaired = repairJSON(body);
    parts = readCallObject(repaired);
  }
  if (parts) {
    call.Name = std::move(parts->name);
    call.Arguments = std::move(parts->arguments);
    return call;
  }
  // The pattern only recovers a name for the failed call; its arguments stay empty.
  static const RE2 namePattern(R"re("name"\s*:\s*"([^"]+)")re");
  std::string name;
  if (RE2::PartialMatch(re2::StringPiece(body.data(), body.size()), namePattern, &name)) call.Name = std::move(name);
  call.Arguments.clear();
  // A failed call consumes the whole text.
  call.Rest = text.substr(text.size());
  call.Failure = unreadable();
  return call;
}

WrittenCall xmlCall(std::string_view text) {
  WrittenCall call;
  std::string_view s = dropPrefix(text, kFunctionStart);
  size_t close = s.find('>');
  if (close == std::string_view::npos) {
    call.Failure = unreadable();
    return call;
  }
  call.Name = std::string(trimQuotes(s.substr(0, close)));
  s = s.substr(close + 1);

  static const RE2 valueEnd(
      R"re(\n?</parameter>\s*(?:<parameter=|</function>|</tool_call>|$)|\n<parameter=|\n</function>)re");
  json params = json::object();
  while (true) {
    s = trimSpace(s);
    if (s.starts_with(kFunctionEnd)) {
      call.Arguments = marshalPlain(params);
      call.Rest = s.substr(kFunctionEnd.size());
      return call;
    }
    // A call end closes the function only when at least one parameter was read; Rest keeps
    // "</tool_call>" for the caller.
    if (s.starts_with(kCallEnd) && !params.empty()) {
      call.Arguments = marshalPlain(params);
      call.Rest = s;
      return call;
    }
    if (!s.starts_with(kParameterStart)) break;
    s.remove_prefix(kParameterStart.size());
    size_t keyEnd = s.find('>');
    if (keyEnd == std::string_view::npos) break;
    std::string key(trimQuotes(s.substr(0, keyEnd)));
    s.remove_prefix(keyEnd + 1);

    re2::StringPiece input(s.data(), s.size());
    re2::StringPiece match;
    if (!valueEnd.Match(input, 0, input.size(), RE2::UNANCHORED, &match, 1)) break;
    // Group 0 is the whole match; its offset in s is where the value ends.
    size_t at = static_cast<size_t>(match.data() - s.data());
    std::string_view value = s.substr(0, at);
    value = dropPrefix(value, "\r");
    value = dropPrefix(value, "\n");
    if (value.ends_with('\r')) value.remove_suffix(1);
    params[key] = std::string(value);

    // An optional line break and the closing tag are consumed; whitespace left by the match is
    // trimmed at the top of the loop.
    s = dropPrefix(s.substr(at), "\n");
    s = dropPrefix(s, kParameterEnd);
  }
  // Any other text ends the read as a failure with an empty Rest.
  call.Arguments.clear();
  call.Rest = {};
  call.Failure = unreadable();
  return call;
}

}  // namespace varnix
