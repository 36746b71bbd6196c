/*
 * Checks requests to the browser shell: the shape of a token, a token folder at the front of a
 * path, and the host and origin against the loopback listener and its port.
 */
#include "shell/browser/access_guard.h"

#include "base/secret_token.h"

namespace varnix {

bool validAccessToken(std::string_view token) {
  return token.size() == 64 && token.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::optional<PathToken> splitPathToken(std::string_view path) {
  constexpr size_t kLength = 64;
  // The path must be longer than 65 characters so that index 65 exists and holds the slash after
  // the token; "/<token>/" gives a rest of "/".
  if (path.size() <= kLength + 1 || path[0] != '/' || path[kLength + 1] != '/') return std::nullopt;
  const std::string_view token = path.substr(1, kLength);
  if (!validAccessToken(token)) return std::nullopt;
  return PathToken{token, path.substr(kLength + 1)};
}

bool ownPlace(const RequestFacts& facts, int port) {
  const std::string suffix = ":" + std::to_string(port);
  // Only the two loopback spellings with the exact port count, so a Host without a port fails.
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
