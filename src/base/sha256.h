#pragma once
// SHA-256 digests and the system's cryptographic random source (OpenSSL).
#include <string>
#include <string_view>

namespace varnix {

// Incremental digest for content that arrives in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // 64 lower-case hexadecimal digits; the digest cannot be updated afterwards.
  std::string hex();

 private:
  void* ctx_;
};

// 64 lower-case hexadecimal digits of the bytes' SHA-256.
std::string sha256Hex(std::string_view bytes);

// `n` bytes from the cryptographic random source; aborts when it has none.
std::string randomBytes(size_t n);

}  // namespace varnix
