/*
 * Presets the shell's folder answer, then calls the bridge's PickFolder so the session opens as if
 * that folder was chosen; a failure only goes to standard error.
 */
#include "shell/start/start_folder.h"

#include <cstdio>

#include "app/app.h"
#include "app/bridge.h"

namespace varnix {

void openStartFolder(App& app, const std::function<void(std::string)>& preset, const std::string& folder) {
  preset(folder);
  auto state = callBridge(app, "PickFolder", json::array());
  if (!state) std::fprintf(stderr, "varnix: %s\n", state.error().text().c_str());
}

}  // namespace varnix
