#pragma once
// Where a host name leads, asked here before a request goes through a proxy:
// the proxy resolves the name itself, out of reach of the connection check.
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace varnix {

// Every address `host` resolves to for `port`: the fixed resolutions of the
// service settings first (as curl takes them), else the system's resolver.
// An address literal is itself. Ends early with the context's error.
Result<std::vector<std::string>> resolveHost(const Context& ctx, const std::string& host, int port);

}  // namespace varnix
