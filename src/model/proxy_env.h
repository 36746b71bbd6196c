#pragma once
// The proxy a request goes through, chosen from the environment the way curl
// chooses it, so that varnix goes where the user's other programs go.
#include <string>
#include <string_view>

namespace varnix {

// The proxy the environment names for `url`: "http_proxy" for http (lower
// case only: a CGI server sets HTTP_PROXY from a request's "Proxy" header),
// "https_proxy" or "HTTPS_PROXY" for https, else "all_proxy" or "ALL_PROXY".
// "" when none is set or "no_proxy" (else "NO_PROXY") covers the host. A
// proxy written without a scheme gets "http://".
std::string environmentProxy(std::string_view url);

// The no_proxy list covers `host`: the list is "*", or one of its entries
// (separated by commas or spaces) is the host name or a domain above it (a
// leading "." changes nothing), or, for an address literal, the same address
// or a network "address/prefix length" holding it.
bool noProxyCovers(std::string_view host, std::string_view list);

// "host:port" of a proxy address as written, without user and password, for
// texts; the whole text when it does not parse (it then holds no password).
std::string proxyDisplay(std::string_view proxy);

// The proxy's own connection is encrypted (an "https://" proxy).
bool encryptedProxy(std::string_view proxy);

}  // namespace varnix
