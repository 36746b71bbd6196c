#pragma once
// The local address a development server announces in its output.
#include <string>
#include <string_view>

namespace varnix {

// The first http or https address in `text` on this machine (the loopback
// name, 127.0.0.1, 0.0.0.0, [::1] or [::]) with its port and path; the
// any-addresses and [::1] written with the loopback name. Empty when none.
std::string localAddress(std::string_view text);

}  // namespace varnix
