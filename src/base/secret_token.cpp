/*
 * Makes random hex tokens and compares secrets with CRYPTO_memcmp, whose time does not depend on
 * where the bytes differ.
 */
#include "base/secret_token.h"

#include <openssl/crypto.h>

#include "base/sha256.h"

namespace varnix {

std::string newSecretToken() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : randomBytes(32)) {
    const auto b = static_cast<unsigned char>(c);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool sameSecret(std::string_view given, std::string_view secret) {
  // An empty secret never matches, and a length mismatch returns early, which shows only whether
  // the lengths differ.
  if (secret.empty() || given.size() != secret.size()) return false;
  return CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

}  // namespace varnix
