/*
 * Looks up, encodes and parses values with nlohmann::json. Member reads go through findMember,
 * which falls back to a case-insensitive scan, then check the type before converting. parseJson
 * catches the library's exceptions and rebuilds a German message with jsonProblem, which takes the
 * line, column and a known reason from the English text. The English text is kept as a payload for
 * logJsonFailure.
 */
#include "base/json.h"

#include "base/log.h"
#include "base/utf8.h"

namespace varnix {

const json* findMember(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto exact = obj.find(key);
  if (exact != obj.end()) return &*exact;
  // A linear scan: when several keys differ only in case, the first in the object's key order
  // wins.
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (equalFold(it.key(), key)) return &*it;
  }
  return nullptr;
}

std::optional<std::string> memberString(const json& obj, std::string_view key) {
  const json* m = findMember(obj, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::optional<int64_t> memberInt(const json& obj, std::string_view key) {
  const json* m = findMember(obj, key);
  if (m == nullptr || !m->is_number()) return std::nullopt;
  // A float outside int64's range is refused rather than cast; one inside is truncated toward
  // zero, so 3.9 reads as 3 and -2.5 as -2.
  if (!fitsInteger<int64_t>(*m)) return std::nullopt;
  if (m->is_number_float()) return static_cast<int64_t>(m->get<double>());
  return m->get<int64_t>();
}

std::optional<bool> memberBool(const json& obj, std::string_view key) {
  const json* m = findMember(obj, key);
  if (m == nullptr || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

std::string marshalPlain(const json& value) {
  try {
    // Indent -1 gives compact output, and ensure_ascii false leaves non-ASCII characters as UTF-8.
    // The replace handler substitutes invalid UTF-8 instead of throwing.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "{}";
  }
}

Result<json> parseJson(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::parse_error& e) {
    const JsonProblem p = jsonProblem(e.what());
    std::string text = p.line == 0 ? "ungültiges JSON: " + p.reason
                                   : "ungültiges JSON in Zeile " + std::to_string(p.line) + ", Spalte " +
                                         std::to_string(p.column) + ": " + p.reason;
    return fail(Error(std::move(text)).withPayload(JsonReaderText{e.what()}));
  } catch (const json::exception& e) {
    // A number no double can hold ("1e999") is valid JSON but not readable here.
    return fail(Error("ungültiges JSON: eine Zahl ist zu groß").withPayload(JsonReaderText{e.what()}));
  }
}

void logJsonFailure(std::string_view what, const Error& failure) {
  if (const auto* reader = failure.payload<JsonReaderText>()) logLine(LogLevel::Warn, std::string(what) + ": " + reader->text);
}

JsonProblem jsonProblem(std::string_view message) {
  JsonProblem out;
  const auto number = [&](std::string_view label) -> int64_t {
    const size_t at = message.find(label);
    if (at == std::string_view::npos) return 0;
    int64_t n = 0;
    for (size_t i = at + label.size(); i < message.size() && message[i] >= '0' && message[i] <= '9'; ++i) {
      n = n * 10 + (message[i] - '0');
    }
    return n;
  };
  out.line = number(" at line ");
  out.column = number(", column ");
  // The first marker found wins, so order matters: "unexpected end of input" contains both
  // "expected end of input" and "unexpected", so it must come before them.
  static constexpr std::pair<std::string_view, std::string_view> kReasons[] = {
      {"unexpected end of input", "der Text endet mitten im Wert"},
      {"UTF-8", "ungültige UTF-8-Zeichen"},
      {"control character", "Steuerzeichen in einer Zeichenkette"},
      {"surrogate", "ungültige Unicode-Folge"},
      {"\\u", "ungültige Unicode-Folge"},
      {"invalid number", "ungültige Zahl"},
      {"invalid literal", "unbekanntes Wort oder fehlende Anführungszeichen"},
      {"expected end of input", "nach dem Ende folgt noch Text"},
      {"unexpected", "unerwartetes Zeichen"},
      {"empty input", "die Datei ist leer"},
  };
  out.reason = "Syntaxfehler";
  for (const auto& [marker, reason] : kReasons) {
    if (message.find(marker) != std::string_view::npos) {
      out.reason = reason;
      break;
    }
  }
  return out;
}

}  // namespace varnix
