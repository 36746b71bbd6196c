#pragma once
// JSON helpers on nlohmann::json (objects keep their keys sorted).
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"

namespace varnix {

using nlohmann::json;

// The member named `key`: an exact match first, else one equal without regard
// to case. nullptr when `obj` is no object or has no such member.
const json* findMember(const json& obj, std::string_view key);

// Typed reads through findMember; nothing when absent or of another type.
std::optional<std::string> memberString(const json& obj, std::string_view key);
std::optional<int64_t> memberInt(const json& obj, std::string_view key);
std::optional<bool> memberBool(const json& obj, std::string_view key);

// Reads the member `key` (found as findMember finds it) into `out`; an absent
// or null member leaves `out` as it is. Fails with a German text naming the
// key when the value has another type.
// False when `value` is a floating number that the integer type T cannot
// hold: the library converts it with a plain cast, undefined beyond T's range.
// True for any other value and any other T.
template <class T>
bool fitsInteger(const json& value) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (!value.is_number_float()) return true;
    const double d = value.get<double>();
    const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
    return d < limit && (std::is_signed_v<T> ? d >= -limit : d > -1.0);
  } else {
    return true;
  }
}

template <class T>
Status readMember(const json& obj, std::string_view key, T& out) {
  const json* m = findMember(obj, key);
  if (m == nullptr || m->is_null()) return {};
  if (!fitsInteger<T>(*m)) return fail("Feld \"" + std::string(key) + "\" hat den falschen Typ");
  try {
    out = m->get<T>();
  } catch (const json::exception&) {
    return fail("Feld \"" + std::string(key) + "\" hat den falschen Typ");
  }
  return {};
}

// Compact JSON with object members in sorted key order, "<", ">" and "&" left
// as they are, invalid UTF-8 replaced; "{}" when the value cannot be encoded.
std::string marshalPlain(const json& value);

// Parses without throwing; the error text names the line and column in German.
// The reader's own English text rides along as a JsonReaderText payload.
Result<json> parseJson(std::string_view text);
struct JsonReaderText {
  std::string text;
};
// Puts the reader's English text of a failed parse in the log, after `what`.
void logJsonFailure(std::string_view what, const Error& failure);

// The reader's complaint in German, without the library's own English words.
struct JsonProblem {
  int64_t line = 0;  // 0 when the reader named no position
  int64_t column = 0;
  std::string reason;
};
JsonProblem jsonProblem(std::string_view readerMessage);

}  // namespace varnix
