#include "common/service_settings.h"

#include <cstdlib>

namespace varnix {

ServiceSettings& serviceSettings() {
  static ServiceSettings settings = [] {
    ServiceSettings s;
    if (const char* home = std::getenv("VARNIX_HOME_URL"); home != nullptr && *home != '\0') s.homeURL = home;
    return s;
  }();
  return settings;
}

}  // namespace varnix
