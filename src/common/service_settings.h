#pragma once
// Addresses and markers of the services outside this program, in one place.
#include <string>
#include <vector>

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
  // GitHub's REST API, no trailing slash; an Enterprise server has its own.
  std::string githubAPI = "https://api.github.com";
  // GitHub's web side: scheme and host, where repositories are pushed and
  // whose access git's credential helper keeps.
  std::string githubWeb = "https://github.com";
  // AI Horde's website (registration, privacy, terms).
  std::string hordeSite = "https://aihorde.net";
  // The search services of the web search tool.
  std::string duckSearchURL = "https://html.duckduckgo.com/html/";
  std::string braveSearchURL = "https://api.search.brave.com/res/v1/web/search";
  // Fixed name resolutions in libcurl's "host:port:address" form, used by
  // every request before the system's resolver; empty in normal use.
  std::vector<std::string> resolve;
  // Ports on this machine where local model servers usually listen; searched
  // when looking for one. VARNIX_LOCAL_PORTS ("8080,11434") replaces them.
  std::vector<int> localPorts = {8080, 11434, 1234, 8000, 5001, 1337};
};

// The defaults with what the environment replaces: VARNIX_HOME_URL the home
// service's address (a service in the own network, a fake), VARNIX_GITHUB_API_URL
// and VARNIX_GITHUB_URL GitHub's (an Enterprise server, a fake).
ServiceSettings environmentSettings();

// The settings in use, read from the environment once; tests point them at local fakes.
ServiceSettings& serviceSettings();

}  // namespace varnix
