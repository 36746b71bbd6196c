/*
 * Sends the web tools' GET requests through HttpClient, one loop pass per request, under a single
 * deadline that covers the whole fetch. Before each request the host is resolved here and every
 * address is judged. When no proxy sits in between, checkAddress also judges the address actually
 * dialled. Redirects are followed only while they stay on the starting site and the request count
 * allows; otherwise the redirect is returned to the caller. BaseAddress keeps one parsed curl URL
 * handle so that many links can be resolved against it.
 */
#include "tools/web/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "model/proxy_env.h"
#include "tools/web/address.h"
#include "tools/web/resolve.h"

namespace varnix {

using std::chrono::seconds;

BaseAddress::BaseAddress(std::string_view base) {
  base_ = curl_url();
  const std::string b(base);
  // If parsing fails, base_ is left null, and every resolve then returns "".
  if (base_ != nullptr && curl_url_set(base_, CURLUPART_URL, b.c_str(), 0) != CURLUE_OK) {
    curl_url_cleanup(base_);
    base_ = nullptr;
  }
}

BaseAddress::~BaseAddress() { curl_url_cleanup(base_); }

std::string BaseAddress::resolve(std::string_view target) const {
  if (base_ == nullptr) return "";
  CURLU* u = curl_url_dup(base_);
  if (u == nullptr) return "";
  std::string out;
  const std::string t(target);
  char* full = nullptr;
  if (curl_url_set(u, CURLUPART_URL, t.c_str(), CURLU_URLENCODE) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
    out = full;
    curl_free(full);
  }
  curl_url_cleanup(u);
  return out;
}

std::string resolveAddress(std::string_view base, std::string_view target) { return BaseAddress(base).resolve(target); }

namespace {

using Clock = std::chrono::steady_clock;

bool webScheme(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

std::string blocked(const std::string& host, const std::string& ip) {
  // Shows the host together with the address it led to. A literal host equal to its address is
  // shown once, and an empty address is marked as unreadable.
  const std::string target = ip.empty() ? host + " (Adresse unlesbar)" : host == ip ? ip : host + " → " + ip;
  return std::string(kWebBlocked) + " (Ziel " + target + ")";
}

int portOf(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return 0;
  int port = 0;
  char* part = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    port = std::atoi(part);
    curl_free(part);
  }
  curl_url_cleanup(u);
  return port;
}

std::string timedOut(const std::string& url) { return "Zeitüberschreitung bei der Verbindung zu " + urlHostPort(url) + "."; }

// Every address the target's name leads to here must be public.
Status judgeTarget(const Context& ctx, const std::string& url, const std::function<bool(std::string_view)>& isPrivate,
                   Clock::time_point deadline) {
  const std::string host = urlHost(url);
  // The lookup is bounded by the fetch deadline. A cancelled context is reported before a timeout,
  // and a timeout before any other lookup error.
  auto addresses = resolveHost(ctx.withDeadline(deadline), host, portOf(url));
  if (!addresses) {
    if (auto err = ctx.err()) return fail(*err);
    if (addresses.error().is(ErrorKind::DeadlineExceeded)) return fail(timedOut(url));
    return fail(addresses.error());
  }
  for (const std::string& ip : *addresses) {
    // A single private or empty address blocks the whole host, even when its other addresses are
    // public.
    if (ip.empty() || isPrivate(ip)) return fail(blocked(host, ip));
  }
  return {};
}

}  // namespace

Result<WebReply> webGet(const Context& ctx, const WebGet& get) {
  // A caller without a rule of its own gets privateIP.
  auto isPrivate = get.isPrivate ? get.isPrivate : [](std::string_view ip) { return privateIP(ip); };
  // The site comes from the first address, so every redirect is compared against where the fetch
  // began, not against the previous hop.
  const std::string site = siteOf(get.url);
  const Clock::time_point deadline = Clock::now() + get.limit;
  std::string url = get.url;
  HttpClient client;
  for (int made = 1;; ++made) {
    HttpRequest req;
    req.url = url;
    req.headers = get.headers;
    req.setHeader("User-Agent", kWebUserAgent);
    // The proxy is looked up for each URL, since the environment's rules can differ by host.
    // Through a proxy the dialled address is the proxy's, so the per-connection check is installed
    // only for direct requests.
    req.proxy = environmentProxy(url);
    req.direct = req.proxy.empty();
    // A local fetch skips both the lookup check and the connection check.
    if (!get.local) {
      if (auto judged = judgeTarget(ctx, url, isPrivate, deadline); !judged) return fail(judged.error());
      if (req.direct) {
        // Judges each address at connect time, as well as the lookup done before it.
        req.checkAddress = [isPrivate, host = urlHost(url)](const std::string& ip) -> std::optional<std::string> {
          if (ip.empty() || isPrivate(ip)) return blocked(host, ip);
          return std::nullopt;
        };
      }
    }
    // One limit for the whole fetch: what the earlier requests took is gone.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return fail(timedOut(url));
    // Connecting may take at most 10 s, or less when less time is left.
    req.connectTimeout = std::min<std::chrono::milliseconds>(seconds(10), left);
    req.timeout = left;
    req.fresh = true;
    auto resp = client.send(ctx, req);
    if (!resp) return fail(resp.error());
    const int status = resp->status();
    std::string location;
    if (status >= 300 && status < 400) {
      const std::string header = resp->header("Location");
      // Location is resolved against the current URL. A target that is not http or https is
      // cleared, so the response is returned as a redirect without a location.
      if (!header.empty()) location = resolveAddress(url, header);
      if (!webScheme(location)) location.clear();
    }
    // Stops when there is no usable target, when the eighth request has been made, or when the
    // target leaves the site. Example: a same-site redirect on request 8 is returned with its
    // location rather than followed.
    if (location.empty() || made >= kWebMaxRequests || siteOf(location) != site) {
      return WebReply{std::move(*resp), url, location};
    }
    url = location;
  }
}

}  // namespace varnix
