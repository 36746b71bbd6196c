#pragma once
// Reading the events' and questions' payloads, which come from the backend as
// ordered JSON and may lack a field or carry another type.
#include <string>

#include "base/json.h"

namespace varnix {

// The string member `key` of `j`; empty when `j` is no object or the member
// is missing or no string.
inline std::string stringField(const nlohmann::ordered_json& j, const char* key) {
  if (!j.is_object()) return "";
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// True only when `j` is an object whose member `key` is the boolean true.
inline bool flagField(const nlohmann::ordered_json& j, const char* key) {
  if (!j.is_object()) return false;
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace varnix
