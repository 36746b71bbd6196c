/*
 * Decides how the web tools treat an address. ipLiteral and privateIP strip optional brackets and
 * parse with inet_pton; privateIP then classifies the raw bytes. localHost adds name rules on top
 * of privateIP. siteOf reduces a URL to a lower-case site key, which the fetch compares against
 * redirect targets and uses to key the permission gate.
 */
#include "tools/web/address.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "model/http_client.h"

namespace varnix {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Strips only when both brackets are present: "[::1]" becomes "::1", while "[::1" stays as it is
// and then fails to parse.
std::string_view unbracketed(std::string_view a) {
  if (a.size() >= 2 && a.front() == '[' && a.back() == ']') return a.substr(1, a.size() - 2);
  return a;
}

bool privateV4(const std::array<uint8_t, 4>& b) {
  return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168) ||
         (b[0] == 169 && b[1] == 254) || (b[0] == 100 && (b[1] & 0xc0) == 64) || (b[0] & 0xf0) == 224 ||
         (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0);
}

bool privateV6(const std::array<uint8_t, 16>& b) {
  static constexpr std::array<uint8_t, 12> mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(b.data(), mapped.data(), mapped.size()) == 0) return privateV4({b[12], b[13], b[14], b[15]});
  bool zeroHead = true;
  for (int i = 0; i < 15; ++i) zeroHead = zeroHead && b[i] == 0;
  if (zeroHead && (b[15] == 0 || b[15] == 1)) return true;  // unspecified, loopback
  // The byte tests cover fc00::/7, fe80::/10 and ff00::/8.
  return (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) || b[0] == 0xff;
}

}  // namespace

bool ipLiteral(std::string_view address) {
  const std::string a(unbracketed(address));
  // Sixteen bytes hold the result of either address family.
  std::array<uint8_t, 16> buf{};
  return inet_pton(AF_INET, a.c_str(), buf.data()) == 1 || inet_pton(AF_INET6, a.c_str(), buf.data()) == 1;
}

bool privateIP(std::string_view address) {
  const std::string a(unbracketed(address));
  std::array<uint8_t, 4> v4{};
  if (inet_pton(AF_INET, a.c_str(), v4.data()) == 1) return privateV4(v4);
  std::array<uint8_t, 16> v6{};
  if (inet_pton(AF_INET6, a.c_str(), v6.data()) == 1) return privateV6(v6);
  return false;
}

bool localHost(std::string_view host) {
  // Lower-cases the name and drops the trailing dot of an absolute name, so "Printer.LAN." matches
  // ".lan".
  std::string h = lower(host);
  if (h.ends_with('.')) h.pop_back();
  // Literals are tested first and decided only by privateIP. An IPv6 literal has no dot, so
  // without this step every IPv6 address would count as local.
  if (ipLiteral(h)) return privateIP(h);
  // A name without a dot, such as "nas" or "localhost", counts as local.
  if (h.find('.') == std::string::npos || h == "fritz.box") return true;
  // The last two: the home network of the common routers and the device names of a mesh VPN.
  for (const char* suffix : {".localhost", ".local", ".lan", ".home", ".internal", ".fritz.box", ".ts.net"}) {
    if (h.ends_with(suffix)) return true;
  }
  return false;
}

std::string siteOf(std::string_view url) {
  const std::string hostPort = urlHostPort(url);
  if (hostPort.empty()) return "";
  std::string host = lower(urlHost(url));
  std::string port;
  const std::string written = lower(hostPort);
  // The port is whatever follows the last colon, unless a ']' comes after that colon. For
  // "[::1]:8080" the port is 8080; for "[::1]" the last colon lies inside the brackets, so there
  // is no port.
  if (const size_t colon = written.rfind(':'); colon != std::string::npos && written.find(']', colon) == std::string::npos) {
    port = written.substr(colon + 1);
  }
  if (host.starts_with("www.")) host.erase(0, 4);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  if (!port.empty() && port != "80" && port != "443") host += ":" + port;
  return host;
}

std::string hostOf(std::string_view address) { return urlHost(address); }

}  // namespace varnix
