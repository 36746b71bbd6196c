// The varnix executable: reads the flags and starts the chosen front end.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/version.h"
#include "shell/start/browser_run.h"
#include "shell/start/start_options.h"
#include "shell/terminal/exec_run.h"
#ifdef VARNIX_HAVE_WINDOW
#include "shell/webkit/window_run.h"
#endif

namespace {

// The desktop window needs a display; without one the pages go to a browser.
[[maybe_unused]] bool hasDisplay() {
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "exec") {
    return varnix::runExec(std::vector<std::string>(argv + 2, argv + argc));
  }
  auto options = varnix::parseStartOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::fprintf(stderr, "varnix: %s (siehe varnix --help)\n", options.error().text().c_str());
    return 2;
  }
  if (options->version) {
    std::printf("%s\n", varnix::kVersion.data());
    return 0;
  }
  if (options->help) {
    std::printf(varnix::startHelpText(), varnix::kVersion.data());
    return 0;
  }
#ifdef VARNIX_HAVE_WINDOW
  if (!options->browser && hasDisplay()) return varnix::runWindow(*options);
#endif
  return varnix::runBrowser(*options);
}
