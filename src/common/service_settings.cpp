#include "common/service_settings.h"

namespace varnix {

ServiceSettings& serviceSettings() {
  static ServiceSettings settings;
  return settings;
}

}  // namespace varnix
