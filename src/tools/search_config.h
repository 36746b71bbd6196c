#pragma once
#include <string>

namespace varnix {

// Web search provider settings of a toolbox, taken from the configuration.
struct SearchConfig {
  // "aus", "duckduckgo", "searxng", "brave", "konto"; anything else means automatic.
  std::string Provider;
  std::string URL;
  std::string Key;
  // The home service address and account key, only for the hosted account.
  std::string Home;
  std::string Token;
};

}  // namespace varnix
