#pragma once
// Payloads of the events several commands send.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace varnix {

nlohmann::ordered_json textEvent(const std::string& sid, std::string_view text);
nlohmann::ordered_json contextEvent(const std::string& sid, int64_t used, int64_t total);

}  // namespace varnix
