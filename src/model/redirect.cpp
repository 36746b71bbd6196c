/*
 * Decides whether a redirect is followed. Both addresses are parsed with curl's URL API, the
 * Location is resolved against the address that answered, and the scheme, host and port of the two
 * origins are compared.
 */
#include "model/redirect.h"

#include <curl/curl.h>
#include <strings.h>

#include <memory>

namespace varnix {

namespace {

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;  // the scheme's default when not written
};

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::string part(CURLU* u, CURLUPart which, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, flags) != CURLUE_OK) return "";
  std::string out = text;
  curl_free(text);
  return out;
}

bool parse(CURLU* u, std::string_view url) {
  const std::string text(url);
  return curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
}

bool originOf(std::string_view url, Origin& out) {
  UrlHandle u(curl_url(), &curl_url_cleanup);
  // Only http and https addresses with a host give an origin; anything else makes followedRedirect
  // refuse.
  if (u == nullptr || !parse(u.get(), url)) return false;
  out.scheme = part(u.get(), CURLUPART_SCHEME);
  out.host = part(u.get(), CURLUPART_HOST);
  out.port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return !out.host.empty() && (out.scheme == "http" || out.scheme == "https");
}

bool sameText(const std::string& a, const std::string& b) {
  // Host names are compared without regard to case.
  return a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

std::string redirectTarget(std::string_view from, std::string_view location) {
  if (location.empty()) return "";
  UrlHandle u(curl_url(), &curl_url_cleanup);
  // A relative target is read against the address that answered.
  if (u == nullptr || !parse(u.get(), from) || !parse(u.get(), location)) return "";
  return part(u.get(), CURLUPART_URL);
}

std::string followedRedirect(std::string_view from, int status, std::string_view location) {
  if (!isRedirect(status)) return "";
  const std::string target = redirectTarget(from, location);
  Origin was;
  Origin now;
  if (target.empty() || !originOf(from, was) || !originOf(target, now)) return "";
  if (!sameText(was.host, now.host)) return "";
  // With the same scheme, the port must be the same too.
  if (now.scheme == was.scheme) return now.port == was.port ? target : "";
  const bool upgrade = was.scheme == "http" && now.scheme == "https";
  const bool portFits = now.port == was.port || (was.port == "80" && now.port == "443");
  return upgrade && portFits ? target : "";
}

}  // namespace varnix
