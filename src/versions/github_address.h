#pragma once
// Which GitHub addresses may receive the access token.
#include <string_view>

#include "base/error.h"

namespace varnix {

// https with a host; plain http only for this machine (localhost, loopback),
// because the token would travel readable.
Status checkGitHubAddress(std::string_view address);

}  // namespace varnix
