#pragma once
// Opening an address or a file in the program the desktop chooses for it.
#include <string_view>

#include "base/error.h"

namespace varnix {

// Starts the desktop's opener (xdg-open) for `target` without waiting for it;
// fails with a German text when there is none or it cannot start.
Status openExternal(std::string_view target);

}  // namespace varnix
