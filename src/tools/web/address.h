#pragma once
// How the web tools judge addresses: private networks, local host names and
// the site a page belongs to.
#include <string>
#include <string_view>

namespace varnix {

// An IP address literal on a private, loopback, link-local, shared,
// multicast or unspecified network; IPv4 mapped into IPv6 counts as IPv4.
// False for anything that is not an address literal.
bool privateIP(std::string_view address);
// True when `address` is an IPv4 or IPv6 literal (brackets allowed).
bool ipLiteral(std::string_view address);
// A host of the home network: a private literal, a name without a dot, or a
// name in one of the local domains.
bool localHost(std::string_view host);
// Lower-case host without port and leading "www.", plus ":port" for an
// unusual port; "" when the address does not parse.
std::string siteOf(std::string_view url);
// The host of an address, without port and brackets.
std::string hostOf(std::string_view address);

}  // namespace varnix
