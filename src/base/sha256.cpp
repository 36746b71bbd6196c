/*
 * Wraps OpenSSL's EVP digest and random source. The context is held as void* and cast back by md.
 * Every OpenSSL failure aborts the process instead of returning an error.
 */
#include "base/sha256.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>

namespace varnix {

namespace {

EVP_MD_CTX* md(void* p) { return static_cast<EVP_MD_CTX*>(p); }

std::string toHex(const unsigned char* digest, unsigned int len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Each byte gives two digits, high nibble first, so 0xAB becomes "ab".
  std::string out(static_cast<size_t>(len) * 2, '0');
  for (unsigned int i = 0; i < len; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 15];
  }
  return out;
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // Only an exhausted heap makes these fail; nothing sensible can go on then.
  if (ctx_ == nullptr || EVP_DigestInit_ex(md(ctx_), EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() { EVP_MD_CTX_free(md(ctx_)); }

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty() && EVP_DigestUpdate(md(ctx_), bytes.data(), bytes.size()) != 1) std::abort();
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(md(ctx_), digest, &len) != 1) std::abort();
  return toHex(digest, len);
}

std::string sha256Hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hex();
}

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  // RAND_bytes takes an int length, hence the cast.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) std::abort();
  return out;
}

}  // namespace varnix
