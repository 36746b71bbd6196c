/*
 * Builds the addresses and ports of outside services from built-in defaults and a few environment
 * variables, and keeps one process-wide copy. serviceSettings creates that copy on its first call
 * and returns it by mutable reference, so a change made through it is seen by every later caller.
 */
#include "common/service_settings.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "base/trim.h"

namespace varnix {

namespace {

// "8080,11434": the ports in order; what is no port is left out.
std::vector<int> portList(std::string_view text) {
  std::vector<int> ports;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = trimSpace(text.substr(0, comma));
    int port = 0;
    // from_chars must consume the whole trimmed item and the value must be between 1 and 65535;
    // for example, " 8080, x, 70000,11434" gives {8080, 11434}.
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), port);
    if (ec == std::errc() && end == item.data() + item.size() && port > 0 && port <= 65535) ports.push_back(port);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return ports;
}

// An address from the environment without trailing slashes, or `fallback` when unset.
std::string addressFrom(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  std::string address(trimSpace(value));
  while (address.ends_with('/')) address.pop_back();
  return address.empty() ? fallback : address;
}

}  // namespace

ServiceSettings environmentSettings() {
  ServiceSettings s;
  // Unlike the GitHub addresses, the home address is taken as given, without trimming or removing
  // slashes.
  if (const char* home = std::getenv("VARNIX_HOME_URL"); home != nullptr && *home != '\0') s.homeURL = home;
  s.githubAPI = addressFrom("VARNIX_GITHUB_API_URL", s.githubAPI);
  s.githubWeb = addressFrom("VARNIX_GITHUB_URL", s.githubWeb);
  // A VARNIX_LOCAL_PORTS that is set but empty, or has no valid port, empties the list instead of
  // keeping the defaults.
  if (const char* ports = std::getenv("VARNIX_LOCAL_PORTS"); ports != nullptr) s.localPorts = portList(ports);
  return s;
}

ServiceSettings& serviceSettings() {
  static ServiceSettings settings = environmentSettings();
  return settings;
}

}  // namespace varnix
