#pragma once
// The desktop window: a frameless GTK window with the pages in a web view,
// until it is closed.
#include "shell/start/start_options.h"

namespace varnix {

int runWindow(const StartOptions& options);

}  // namespace varnix
