#pragma once
// Addresses and markers of the services outside this program, in one place.
#include <string>

namespace varnix {

struct ServiceSettings {
  // The home service: scheme and host, no path.
  std::string homeURL = "https://dienst.varnix.de";
  // Keys the home service hands out begin with this.
  std::string hostedKeyPrefix = "vx-";
  // Where the home service once answered on a private network; profiles still
  // pointing there with a hosted key are turned back into account profiles.
  std::string formerPrivateURL = "http://192.168.178.50:8090/v1";
  // Host of AI Horde's OpenAI-compatible gateway.
  std::string hordeHost = "oai.aihorde.net";
  // AI Horde's website (registration, privacy, terms).
  std::string hordeSite = "https://aihorde.net";
};

// The settings in use; tests point them at local fakes. VARNIX_HOME_URL
// replaces the home service's address (a service in the own network, a fake).
ServiceSettings& serviceSettings();

}  // namespace varnix
