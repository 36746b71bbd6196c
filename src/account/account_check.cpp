/*
 * Validates the account service's address and turns account and update state into JSON. checkHome
 * splits the scheme and authority itself and takes the host from urlHost. It allows plain http
 * only when ownNetwork places the host on the user's own network: localhost, or an IPv4 or IPv6
 * address in the ranges it tests. homePage joins a base address to a page path and adds a language
 * segment.
 */
#include <arpa/inet.h>

#include "account/account.h"
#include "base/english.h"
#include "base/utf8.h"
#include "model/http_client.h"

namespace varnix {

namespace {

constexpr std::string_view kExampleHome = "https://dienst.varnix.de";

// Loopback, private, link-local or unique-local: the user's own network.
bool ownNetwork(const std::string& host) {
  if (host == "localhost") return true;
  unsigned char v4[4];
  if (::inet_pton(AF_INET, host.c_str(), v4) == 1) {
    return v4[0] == 127 || v4[0] == 10 || (v4[0] == 172 && (v4[1] & 0xF0) == 16) ||
           (v4[0] == 192 && v4[1] == 168) || (v4[0] == 169 && v4[1] == 254);
  }
  unsigned char v6[16];
  if (::inet_pton(AF_INET6, host.c_str(), v6) == 1) {
    static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // After the exact loopback match, fc00::/7 is matched by the first byte's upper seven bits,
    // and fe80::/10 by the first byte plus the top two bits of the second.
    return std::equal(v6, v6 + 16, loopback) || (v6[0] & 0xFE) == 0xFC || (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80);
  }
  return false;
}

}  // namespace

nlohmann::ordered_json toJson(const AccountInfo& a) {
  return {{"in", a.In}, {"name", a.Name}, {"title", a.Title}, {"credit", a.Credit}, {"low", a.Low}};
}

nlohmann::ordered_json toJson(const UpdateInfo& u) { return {{"version", u.Version}, {"mb", u.MB}, {"manual", u.Manual}}; }

Status checkHome(std::string_view address) {
  const auto invalid = [] { return fail("Die Konto-Adresse ist ungültig. Beispiel: " + std::string(kExampleHome)); };
  const size_t schemeEnd = address.find("://");
  if (schemeEnd == std::string_view::npos) return invalid();
  const std::string scheme = toLower(address.substr(0, schemeEnd));
  if (scheme != "http" && scheme != "https") return invalid();
  const std::string_view rest = address.substr(schemeEnd + 3);
  const size_t authorityEnd = rest.find_first_of("/?#");
  if (authorityEnd != std::string_view::npos && rest.substr(authorityEnd) != "/") return invalid();
  const std::string host = urlHost(address);
  if (host.empty()) return invalid();
  if (scheme == "http" && !ownNetwork(host)) {
    return fail("Außerhalb des eigenen Netzes muss die Konto-Adresse mit https:// beginnen.");
  }
  return {};
}

std::string homePage(std::string_view home, std::string_view path) {
  std::string base(home);
  while (base.ends_with('/')) base.pop_back();
  return base + (english() ? "/en" : "") + std::string(path);
}

}  // namespace varnix
