/*
 * Performs GETs for the web tools and follows redirects itself. Each hop is a new request with the
 * same user agent, timeouts and, unless `local` is set, an address check that refuses empty or
 * private addresses. The loop stops at a reply with no usable Location, a redirect to another
 * site, or kWebMaxRequests requests. The last reply is returned with its URL and any pending
 * location.
 */
#include "tools/web_client.h"

#include <curl/curl.h>

#include <chrono>
#include <optional>

#include "tools/web_address.h"

namespace varnix {

using std::chrono::seconds;

std::string resolveAddress(std::string_view base, std::string_view target) {
  CURLU* u = curl_url();
  if (u == nullptr) return "";
  std::string out;
  const std::string b(base), t(target);
  if (curl_url_set(u, CURLUPART_URL, b.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, t.c_str(), CURLU_URLENCODE) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
      out = full;
      curl_free(full);
    }
  }
  curl_url_cleanup(u);
  return out;
}

namespace {

bool webScheme(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

}  // namespace

Result<WebReply> webGet(const Context& ctx, const WebGet& get) {
  // privateIP is the rule when the caller gives none.
  auto isPrivate = get.isPrivate ? get.isPrivate : [](std::string_view ip) { return privateIP(ip); };
  const std::string site = siteOf(get.url);
  std::string url = get.url;
  HttpClient client;
  for (int made = 1;; ++made) {
    HttpRequest req;
    req.url = url;
    req.headers = get.headers;
    req.setHeader("User-Agent", kWebUserAgent);
    req.connectTimeout = seconds(10);
    req.timeout = seconds(30);
    req.fresh = true;
    if (!get.local) {
      req.checkAddress = [isPrivate](const std::string& ip) -> std::optional<std::string> {
        // An empty address is refused as well as a private one.
        if (ip.empty() || isPrivate(ip)) return std::string(kWebBlocked);
        return std::nullopt;
      };
    }
    auto resp = client.send(ctx, req);
    if (!resp) return fail(resp.error());
    const int status = resp->status();
    std::string location;
    if (status >= 300 && status < 400) {
      const std::string header = resp->header("Location");
      if (!header.empty()) location = resolveAddress(url, header);
      // Only http and https targets are followed.
      if (!webScheme(location)) location.clear();
    }
    // When the loop stops at a site change or at the request limit, the location comes back
    // non-empty so the caller can see where the redirect led.
    if (location.empty() || made >= kWebMaxRequests || siteOf(location) != site) {
      return WebReply{std::move(*resp), url, location};
    }
    url = location;
  }
}

}  // namespace varnix
