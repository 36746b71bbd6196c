#pragma once
// Opening an address or a file in the program the desktop chooses for it.
#include <string_view>

#include "base/error.h"

namespace varnix {

// Starts the desktop's opener (xdg-open) for `target` without waiting for it;
// fails with a German text when there is none or it cannot start.
Status openExternal(std::string_view target);

// True for an "http://" or "https://" address (the scheme in any case) naming a host.
bool isWebAddress(std::string_view address);

// True for an http(s) address whose host is exactly this machine (127.0.0.1,
// localhost or [::1], with an optional port): a user part ("127.0.0.1:1@host")
// or any other host is not this machine.
bool isLoopbackWebAddress(std::string_view address);

// openExternal for web addresses only: a file, a folder, a launcher or another
// scheme fails without starting the opener (it would run what the file says).
Status openWebAddress(std::string_view address);

}  // namespace varnix
