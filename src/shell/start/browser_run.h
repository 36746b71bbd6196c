#pragma once
// `varnix --browser`: the backend behind the loopback server until Ctrl-C or
// a page closes the program.
#include "shell/start/start_options.h"

namespace varnix {

int runBrowser(const StartOptions& options);

}  // namespace varnix
