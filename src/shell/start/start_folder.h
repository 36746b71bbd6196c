#pragma once
// `varnix FOLDER`: a coding session for the folder instead of the start page.
#include <functional>
#include <string>

namespace varnix {

class App;

// Opens the session through the bridge as the page's "open folder" does:
// `preset` makes the shell's next folder dialog answer `folder` unasked. A
// failure is written to standard error and the start page stays.
void openStartFolder(App& app, const std::function<void(std::string)>& preset, const std::string& folder);

}  // namespace varnix
