#pragma once
// The model servers found on this machine, as the window gets them.
#include <vector>

#include "base/json.h"
#include "model/local_servers.h"

namespace varnix {

struct FoundServers {
  std::vector<LocalServer> servers;
};

// {"servers": [{"address", "kind", "models", "context"}]}; context 0 when unknown.
nlohmann::ordered_json toJson(const FoundServers& found);

}  // namespace varnix
