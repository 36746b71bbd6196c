#include "shell/browser/access_guard.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace varnix {

std::string newAccessToken() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // Without a random token the server must not start at all.
    throw std::runtime_error("no random bytes for the access token");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool validAccessToken(std::string_view token) {
  return token.size() == 64 && token.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool requestAllowed(const RequestFacts& facts, std::string_view token, int port) {
  const std::string suffix = ":" + std::to_string(port);
  const bool ownHost = facts.host == "127.0.0.1" + suffix || facts.host == "localhost" + suffix;
  if (!ownHost) return false;
  if (facts.origin) {
    const std::string_view origin = *facts.origin;
    if (origin != "http://127.0.0.1" + suffix && origin != "http://localhost" + suffix) return false;
  }
  if (!facts.token || facts.token->size() != token.size() || token.empty()) return false;
  return CRYPTO_memcmp(facts.token->data(), token.data(), token.size()) == 0;
}

}  // namespace varnix
