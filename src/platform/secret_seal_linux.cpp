// Sealing with AES-256-GCM under a per-user key kept in the data folder,
// readable only by its owner. Layout of a sealed value before Base64:
// version byte 1, 12-byte nonce, cipher text, 16-byte tag.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

#include "base/base64.h"
#include "base/file_read.h"
#include "platform/data_dir.h"
#include "platform/secret_seal.h"

namespace varnix {

namespace {

// A 32-byte key for AES-256; the nonce and tag sizes match the layout described above.
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr char kVersion = 1;

Result<std::string> readKey(const std::string& path) {
  auto opened = openFile(path);
  if (!opened) return fail(opened.error());
  struct stat st {};
  // A key file owned by another user is refused rather than used.
  if (::fstat(opened->fd.get(), &st) != 0 || st.st_uid != ::geteuid()) {
    return fail("Schlüsseldatei " + path + " gehört einem anderen Benutzer");
  }
  // Keep the key the owner's alone even if someone widened its rights.
  if (opened->regular() && (st.st_mode & 077) != 0) ::fchmod(opened->fd.get(), 0600);
  // Reading at most one byte more than a key lets a longer file show up as the wrong size instead
  // of being cut to fit.
  auto key = readOpened(*opened, path, kKeySize + 1);
  if (!key) return fail(key.error());
  if (key->size() != kKeySize) return fail("Schlüsseldatei " + path + " ist beschädigt");
  return key;
}

// Creates the key once; two processes racing here end up with the same key.
Result<std::string> createKey(const std::filesystem::path& dir, const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  std::string key(kKeySize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeySize) != 1) {
    return fail("Zufallszahlen für den Schlüssel fehlen");
  }
  // The key goes to a unique temporary file first, so the final path never shows a half-written
  // key.
  std::string tmp = (dir / "seal.key.XXXXXX").string();
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return fail(errnoError("Schlüsseldatei anlegen", errno));
  ::fchmod(fd, 0600);
  const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    ::unlink(tmp.c_str());
    return fail("Schlüsseldatei " + path + " konnte nicht geschrieben werden");
  }
  // link() refuses to replace an existing file. EEXIST means another process created the key
  // first; that key is then read back and used, which is how racing processes share one.
  const int linked = ::link(tmp.c_str(), path.c_str());
  const int err = errno;
  ::unlink(tmp.c_str());
  if (linked != 0 && err != EEXIST) return fail(errnoError("Schlüsseldatei " + path + " anlegen", err));
  return readKey(path);
}

// Keys are cached per path under a mutex, so each data folder's key is read from disk at most once
// per process. With create false, as in unseal, a missing key stays an error rather than becoming
// a fresh key that could open nothing.
Result<std::string> userKey(bool create) {
  static std::mutex mu;
  static std::map<std::string, std::string> cache;
  const std::filesystem::path dir = dataDir();
  const std::string path = (dir / "seal.key").string();
  std::lock_guard lock(mu);
  if (auto it = cache.find(path); it != cache.end()) return it->second;
  Result<std::string> key = readKey(path);
  if (!key && key.error().is(ErrorKind::NotFound) && create) key = createKey(dir, path);
  if (key) cache[path] = *key;
  return key;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

Result<std::string> seal(std::string_view plain) {
  auto key = userKey(true);
  if (!key) return fail(key.error());
  // Room for version, nonce, cipher text and tag: a 5-byte secret gives 1 + 12 + 5 + 16 = 34 bytes
  // before Base64.
  std::string out(1 + kNonceSize + plain.size() + kTagSize, '\0');
  out[0] = kVersion;
  auto* nonce = reinterpret_cast<unsigned char*>(out.data() + 1);
  auto* body = nonce + kNonceSize;
  // A fresh random nonce for every seal, since GCM must not reuse one under the same key.
  if (RAND_bytes(nonce, kNonceSize) != 1) return fail("Zufallszahlen fürs Versiegeln fehlen");
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  int tail = 0;
  // In GCM the cipher text is exactly as long as the plain text, so the tag is written at body +
  // plain.size().
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key->data()), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + plain.size()) != 1) {
    return fail("Versiegeln fehlgeschlagen");
  }
  return base64Encode(out);
}

Result<std::string> unseal(std::string_view sealed) {
  auto raw = base64Decode(sealed);
  if (!raw || raw->empty()) return fail("unlesbar");
  // The shortest valid value is 29 bytes (version, nonce, tag, empty text); anything shorter, or
  // with another version byte, is unreadable.
  if (raw->size() < 1 + kNonceSize + kTagSize || (*raw)[0] != kVersion) return fail("unlesbar");
  auto key = userKey(false);
  if (!key) return fail(key.error());
  const auto* nonce = reinterpret_cast<const unsigned char*>(raw->data() + 1);
  const auto* body = nonce + kNonceSize;
  const size_t bodyLen = raw->size() - 1 - kNonceSize - kTagSize;
  std::string plain(bodyLen, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  int tail = 0;
  std::string tag(reinterpret_cast<const char*>(body + bodyLen), kTagSize);
  // DecryptFinal_ex fails when the tag does not match, that is when the value was altered or was
  // sealed under another user's key.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key->data()), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, body,
                        static_cast<int>(bodyLen)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) != 1) {
    return fail("Entsiegeln fehlgeschlagen: der Wert ist beschädigt oder gehört einem anderen Benutzer");
  }
  return plain;
}

}  // namespace varnix
