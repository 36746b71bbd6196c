#include "shell/browser/access_guard.h"

#include "base/secret_token.h"

namespace varnix {

bool validAccessToken(std::string_view token) {
  return token.size() == 64 && token.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool ownPlace(const RequestFacts& facts, int port) {
  const std::string suffix = ":" + std::to_string(port);
  const bool ownHost = facts.host == "127.0.0.1" + suffix || facts.host == "localhost" + suffix;
  if (!ownHost) return false;
  if (facts.origin) {
    const std::string_view origin = *facts.origin;
    if (origin != "http://127.0.0.1" + suffix && origin != "http://localhost" + suffix) return false;
  }
  return true;
}

bool requestAllowed(const RequestFacts& facts, std::string_view token, int port) {
  return ownPlace(facts, port) && facts.token && sameSecret(*facts.token, token);
}

}  // namespace varnix
