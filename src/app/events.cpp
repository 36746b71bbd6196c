/*
 * Builds the shared event payloads: a session id together with either text or the used and total
 * context counts.
 */
#include "app/events.h"

namespace varnix {

nlohmann::ordered_json textEvent(const std::string& sid, std::string_view text) {
  return {{"sid", sid}, {"text", text}};
}

nlohmann::ordered_json contextEvent(const std::string& sid, int64_t used, int64_t total) {
  return {{"sid", sid}, {"used", used}, {"total", total}};
}

}  // namespace varnix
