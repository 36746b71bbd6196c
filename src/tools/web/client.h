#pragma once
// The client every web tool request goes through: fixed limits, a fresh
// connection per request, redirects only within the site, and a check of
// where the address leads: as resolved here, and when no proxy is between,
// every address actually dialled.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "model/http_client.h"

struct Curl_URL;

namespace varnix {

inline constexpr size_t kWebBodyLimit = 4194304;
inline constexpr int kWebMaxRequests = 8;
inline constexpr std::chrono::milliseconds kWebTimeLimit{30000};
inline constexpr std::string_view kWebUserAgent = "Mozilla/5.0 (compatible; coding-assistant)";
inline constexpr std::string_view kWebBlocked = "Adresse liegt im lokalen Netz und ist gesperrt";

struct WebGet {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Private addresses may be dialled (the user asked for a local host).
  bool local = false;
  // Judges a target's address; `privateIP` unless a test widens it.
  std::function<bool(std::string_view ip)> isPrivate;
  // For the whole fetch, redirects and the body included.
  std::chrono::milliseconds limit = kWebTimeLimit;
};

struct WebReply {
  HttpResponse response;
  // The address that answered, after the redirects followed.
  std::string url;
  // A redirect's absolute target, when the response is a redirect not followed.
  std::string location;
};

// Sends GET and follows redirects while they stay on the site and fewer than
// 8 requests were made; any other redirect is the reply itself. Goes through
// the proxy the environment names for each address (curl's rules); the proxy
// is the user's and is not judged, the target always is.
Result<WebReply> webGet(const Context& ctx, const WebGet& get);

// `target` resolved against `base`; "" when it does not give an address.
std::string resolveAddress(std::string_view base, std::string_view target);

// A base address parsed once, for the many links of one page.
class BaseAddress {
 public:
  explicit BaseAddress(std::string_view base);
  ~BaseAddress();
  BaseAddress(const BaseAddress&) = delete;
  BaseAddress& operator=(const BaseAddress&) = delete;
  // As resolveAddress with this base.
  std::string resolve(std::string_view target) const;

 private:
  ::Curl_URL* base_ = nullptr;  // null when the base does not parse
};

}  // namespace varnix
