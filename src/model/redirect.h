#pragma once
// Which redirects of a model server are followed: a base address behind an
// http→https upgrade or a trailing-slash redirect works, while the request
// (and its key) never goes to another host or back to plain http.
#include <string>
#include <string_view>

namespace varnix {

inline constexpr int kMaxRedirects = 5;

// The absolute address a response of `status` with the header "Location"
// `location` sends a request for `from` to, when it is a redirect to follow:
// same host, same scheme and port, or http upgraded to https (on the same
// port, or from 80 to 443). "" for anything else.
std::string followedRedirect(std::string_view from, int status, std::string_view location);

// The absolute address of `location` seen from `from`; "" when it does not parse.
std::string redirectTarget(std::string_view from, std::string_view location);

bool isRedirect(int status);

}  // namespace varnix
