/*
 * Chooses a request's proxy from environment variables and decides whether no_proxy covers a host.
 * environmentProxy picks the variable by scheme and then asks noProxyCovers. That splits the list
 * and compares each entry either as a network against an address literal, through addressOf and
 * inNetwork, or as a domain suffix of a name, through nameCovered. proxyDisplay cuts a proxy
 * address down to host and port for texts, and encryptedProxy tests its scheme.
 */
#include "model/proxy_env.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <strings.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "model/http_client.h"

namespace varnix {

namespace {

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable and an empty one both give "", so an empty variable counts as unset.
  return v != nullptr ? std::string(v) : std::string();
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string schemeOf(std::string_view url) {
  const size_t end = url.find("://");
  return end == std::string_view::npos ? std::string() : lowerAscii(url.substr(0, end));
}

std::string_view unbracketed(std::string_view s) {
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') return s.substr(1, s.size() - 2);
  return s;
}

// An address literal as bytes; the size says the family (4 or 16), 0 for a name.
struct Address {
  // inet_pton writes 4 or 16 bytes here; the rest stays zero.
  std::array<uint8_t, 16> bytes{};
  size_t size = 0;
};

Address addressOf(std::string_view text) {
  const std::string s(unbracketed(text));
  Address a;
  if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) {
    a.size = 4;
  } else if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) {
    a.size = 16;
  }
  return a;
}

bool inNetwork(const Address& host, std::string_view entry) {
  const size_t slash = entry.find('/');
  const Address net = addressOf(entry.substr(0, slash));
  if (net.size == 0 || net.size != host.size) return false;
  unsigned bits = static_cast<unsigned>(net.size * 8);
  if (slash != std::string_view::npos) {
    const std::string_view digits = entry.substr(slash + 1);
    unsigned parsed = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    if (ec != std::errc() || end != digits.data() + digits.size() || parsed > bits) return false;
    bits = parsed;
  }
  // Bits are compared from the most significant one. For /20 the first two bytes and the top four
  // bits of the third must agree, and /0 matches every address of that family.
  for (unsigned i = 0; i < bits; ++i) {
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (i % 8));
    if ((host.bytes[i / 8] & mask) != (net.bytes[i / 8] & mask)) return false;
  }
  return true;
}

bool nameCovered(std::string_view host, std::string_view entry) {
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.ends_with('.')) entry.remove_suffix(1);
  // An entry of just "." becomes empty and matches nothing.
  if (entry.empty() || entry.size() > host.size()) return false;
  const std::string_view tail = host.substr(host.size() - entry.size());
  if (::strncasecmp(tail.data(), entry.data(), entry.size()) != 0) return false;
  // The match must begin at a label boundary: "example.com" covers "api.example.com" but not
  // "badexample.com".
  return tail.size() == host.size() || host[host.size() - entry.size() - 1] == '.';
}

}  // namespace

bool noProxyCovers(std::string_view host, std::string_view list) {
  // Only a list that is exactly "*" covers everything; a "*" inside a longer list is an ordinary
  // entry.
  if (list == "*") return true;
  host = unbracketed(host);
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return false;
  // A host that parses as an address is compared only as a network, never as a name.
  const Address literal = addressOf(host);
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ',' || list[i] == ' ' || list[i] == '\t')) ++i;
    size_t end = i;
    while (end < list.size() && list[end] != ',' && list[end] != ' ' && list[end] != '\t') ++end;
    const std::string_view entry = list.substr(i, end - i);
    i = end;
    if (entry.empty()) continue;
    if (literal.size != 0 ? inNetwork(literal, entry) : nameCovered(host, entry)) return true;
  }
  return false;
}

std::string environmentProxy(std::string_view url) {
  const std::string scheme = schemeOf(url);
  std::string proxy;
  if (scheme == "http") {
    proxy = envValue("http_proxy");
  } else if (scheme == "https") {
    proxy = envValue("https_proxy");
    if (proxy.empty()) proxy = envValue("HTTPS_PROXY");
  }
  if (proxy.empty()) proxy = envValue("all_proxy");
  if (proxy.empty()) proxy = envValue("ALL_PROXY");
  if (proxy.empty()) return "";
  std::string skip = envValue("no_proxy");
  if (skip.empty()) skip = envValue("NO_PROXY");
  if (!skip.empty() && noProxyCovers(urlHost(url), skip)) return "";
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

std::string proxyDisplay(std::string_view proxy) {
  std::string out;
  if (CURLU* u = curl_url()) {
    const std::string text(proxy);
    char* part = nullptr;
    if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
      out = part;
      curl_free(part);
      if (curl_url_get(u, CURLUPART_PORT, &part, 0) == CURLUE_OK) {
        out += ":" + std::string(part);
        curl_free(part);
      }
    }
    curl_url_cleanup(u);
  }
  // When curl cannot parse the address or finds no host, it is cut by hand: the scheme, the path
  // and everything up to the last "@" go.
  if (!out.empty()) return out;
  // Whatever precedes an "@" may be a password.
  std::string_view rest = proxy;
  if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(rest);
}

bool encryptedProxy(std::string_view proxy) { return schemeOf(proxy) == "https"; }

}  // namespace varnix
