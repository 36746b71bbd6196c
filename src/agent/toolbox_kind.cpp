#include "agent/toolbox_kind.h"

#include "tools/catalog/catalog.h"

namespace varnix {

// A restricted toolbox allows only the names it was given (and, in the chat
// area, plugin names); no tool is called "" or just the plugin prefix.
bool fullToolbox(const Toolbox& tools) { return tools.allowed(""); }

bool chatToolbox(const Toolbox& tools) { return !fullToolbox(tools) && tools.allowed(kPluginPrefix); }

}  // namespace varnix
