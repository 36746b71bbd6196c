#pragma once
// What kind of toolbox an agent works with: a session's full one, or one
// restricted to a set (the explorer's, or the plain chat area's).
#include "tools/toolbox.h"

namespace varnix {

// No restriction is set: every tool is offered.
bool fullToolbox(const Toolbox& tools);
// Restricted, but plugin tools pass: the toolbox of the plain chat area.
bool chatToolbox(const Toolbox& tools);

}  // namespace varnix
