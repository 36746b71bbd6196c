/*
 * Brings tool-call arguments from a model into the shape of a JSON schema. coerce dispatches on
 * the schema's type string. An object has members renamed from known aliases, nulls dropped and
 * each member coerced by its property schema. Arrays and objects given as JSON text are decoded
 * with decodeRepaired, and scalars are converted from text where possible. missingArgs reports the
 * first required name that is absent, also inside arrays of objects, as a path such as
 * items[2].text.
 */
#include "model/coerce.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "base/trim.h"
#include "base/utf8.h"
#include "model/repair_json.h"

namespace varnix {

namespace {

using Aliases = std::vector<std::string_view>;

// Built once on first use; each canonical name maps to the names models use instead, tried in the
// listed order.
const std::map<std::string_view, Aliases>& aliasTable() {
  static const std::map<std::string_view, Aliases> table = {
      {"path", {"file_path", "filepath", "file", "filename", "file_name", "directory", "dir"}},
      {"old_text", {"old_string", "old_str", "old", "search"}},
      {"new_text", {"new_string", "new_str", "new", "replace", "replacement"}},
      {"content", {"contents", "text", "file_text"}},
      {"command", {"cmd", "script"}},
      {"pattern", {"regex", "query", "glob"}},
      {"query", {"q", "search"}},
      {"url", {"link", "uri"}},
      {"items", {"plan", "todos", "steps", "tasks"}},
      {"text", {"content", "step", "title", "task", "question"}},
      {"options", {"choices", "answers", "antworten"}},
      {"multi", {"multiple", "multi_select", "multiselect"}},
      {"from", {"source", "src", "old_path"}},
      {"to", {"destination", "dest", "target", "new_path"}},
      {"files", {"paths"}},
  };
  return table;
}

// Gives nullptr for a value that is no object or a key that is absent, so callers can probe
// schemas of any shape.
const json* member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A whole number or a finite decimal number written as the entire text.
std::optional<json> parseNumber(std::string_view text) {
  // A leading '+' is allowed, which from_chars rejects. "42" gives an integer and "4.5" a double,
  // while "1e999", "inf" and "12 " give nothing because the value must be finite and use the whole
  // text.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  const char* end = text.data() + text.size();
  int64_t whole = 0;
  auto [wp, wec] = std::from_chars(text.data(), end, whole);
  if (wec == std::errc() && wp == end) return json(whole);
  double d = 0;
  auto [dp, dec] = std::from_chars(text.data(), end, d);
  if (dec == std::errc() && dp == end && std::isfinite(d)) return json(d);
  return std::nullopt;
}

int64_t wholePart(double d) {
  // Clamps at ±2^63 before truncating toward zero, so -2.7 gives -2.
  constexpr double kMax = 9223372036854775807.0;
  if (d >= kMax) return std::numeric_limits<int64_t>::max();
  if (d <= -kMax) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::trunc(d));
}

json coerceObject(const json& value, const json& schema) {
  json obj = value;
  if (value.is_string()) {
    auto decoded = decodeRepaired(value.get_ref<const std::string&>());
    // When the string does not decode to an object, the original value comes back unchanged.
    if (!decoded || !decoded->is_object()) return value;
    obj = std::move(*decoded);
  }
  if (!obj.is_object()) return obj;
  const json* props = member(schema, "properties");
  if (props != nullptr && props->is_object()) {
    for (const auto& [name, sub] : props->items()) {
      if (obj.contains(name)) continue;
      for (std::string_view alias : argAliases(name)) {
        // A canonical name already present wins, and an alias that is itself a declared property
        // is never moved: with both "content" and "text" declared, "text" stays where it is.
        if (props->contains(alias)) continue;
        auto found = obj.find(alias);
        if (found == obj.end()) continue;
        json moved = std::move(*found);
        obj.erase(found);
        // Only the first alias found is moved; any other aliases stay in the object.
        obj[name] = std::move(moved);
        break;
      }
    }
  }
  // Nulls are removed after renaming, so a null under an alias is moved and then dropped.
  for (auto it = obj.begin(); it != obj.end();) {
    if (it->is_null()) {
      it = obj.erase(it);
    } else {
      ++it;
    }
  }
  if (props != nullptr && props->is_object()) {
    for (auto& [name, sub] : obj.items()) {
      // Members without a property schema stay as they are.
      if (const json* propSchema = member(*props, name)) sub = coerce(sub, *propSchema);
    }
  }
  return obj;
}

json coerceArray(const json& value, const json& schema) {
  json list = value;
  if (value.is_string()) {
    auto decoded = decodeRepaired(value.get_ref<const std::string&>());
    list = decoded && decoded->is_array() ? std::move(*decoded) : json::array({value});
  }
  if (!list.is_array()) list = json::array({std::move(list)});
  if (const json* items = member(schema, "items")) {
    for (auto& element : list) element = coerce(element, *items);
  }
  return list;
}

json coerceNumber(const json& value) {
  if (!value.is_string()) return value;
  std::string text(trimSpace(value.get_ref<const std::string&>()));
  // Only the first comma becomes a point, so "3,5" gives 3.5 while "1.000,5" fails and stays a
  // string.
  if (size_t comma = text.find(','); comma != std::string::npos) text[comma] = '.';
  auto number = parseNumber(text);
  return number ? *number : value;
}

json coerceInteger(const json& value) {
  json number = value;
  if (value.is_string()) {
    auto parsed = parseNumber(trimSpace(value.get_ref<const std::string&>()));
    // Text that does not parse gives 0, whereas coerceNumber keeps it; "7.9" gives 7.
    if (!parsed) return 0;
    number = std::move(*parsed);
  }
  if (number.is_number_integer()) return number;
  if (number.is_number_float()) return wholePart(number.get<double>());
  return 0;
}

json coerceBoolean(const json& value) {
  if (value.is_boolean()) return value;
  // Only "true" in any case, after trimming, is true; "yes" and "1" give false.
  if (value.is_string()) return toLower(trimSpace(value.get_ref<const std::string&>())) == "true";
  return false;
}

json coerceString(const json& value) {
  if (value.is_string()) return value;
  if (value.is_object() || value.is_array()) {
    // Objects and arrays become JSON text indented by two spaces with a final newline; other
    // scalars go through marshalPlain.
    return value.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  }
  return marshalPlain(value);
}

}  // namespace

std::span<const std::string_view> argAliases(std::string_view name) {
  const auto& table = aliasTable();
  auto it = table.find(name);
  if (it == table.end()) return {};
  // The span views the static table, so it stays valid; an unknown name gives an empty span.
  return it->second;
}

json coerce(const json& value, const json& schema) {
  const json* type = member(schema, "type");
  // A schema without a string type passes the value through unchanged, and so does an unknown
  // type.
  if (type == nullptr || !type->is_string()) return value;
  const auto& t = type->get_ref<const std::string&>();
  if (t == "object") return coerceObject(value, schema);
  if (t == "array") return coerceArray(value, schema);
  if (t == "number") return coerceNumber(value);
  if (t == "integer") return coerceInteger(value);
  if (t == "boolean") return coerceBoolean(value);
  if (t == "string") return coerceString(value);
  return value;
}

std::string missingArgs(const json& arguments, const json& schema) {
  if (const json* required = member(schema, "required"); required != nullptr && required->is_array()) {
    for (const auto& name : *required) {
      if (!name.is_string()) continue;
      const auto& key = name.get_ref<const std::string&>();
      // Required names are checked first, in the listed order; when `arguments` is not an object,
      // the first required string name is reported.
      if (!arguments.is_object() || !arguments.contains(key)) return key;
    }
  }
  const json* props = member(schema, "properties");
  if (props == nullptr || !props->is_object() || !arguments.is_object()) return "";
  for (const auto& [name, value] : arguments.items()) {
    const json* propSchema = member(*props, name);
    if (propSchema == nullptr || !value.is_array()) continue;
    const json* items = member(*propSchema, "items");
    if (items == nullptr) continue;
    const json* itemType = member(*items, "type");
    if (itemType == nullptr || *itemType != "object") continue;
    // Each element of an array argument whose items are typed object is checked in turn; an
    // element that is no object is itself reported, for example "items[1]".
    for (size_t i = 0; i < value.size(); ++i) {
      std::string at = name + "[" + std::to_string(i) + "]";
      if (!value[i].is_object()) return at;
      if (std::string inner = missingArgs(value[i], *items); !inner.empty()) return at + "." + inner;
    }
  }
  return "";
}

}  // namespace varnix
