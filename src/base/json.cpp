#include "base/json.h"

#include "base/utf8.h"

namespace varnix {

const json* findMember(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto exact = obj.find(key);
  if (exact != obj.end()) return &*exact;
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
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "{}";
  }
}

Result<json> parseJson(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::parse_error& e) {
    return fail(std::string("ungültiges JSON: ") + e.what());
  }
}

}  // namespace varnix
