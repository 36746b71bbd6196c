#pragma once
// Where `dispatch` sends each built-in tool.
#include <functional>
#include <map>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "tools/tool_args.h"

namespace varnix {

class Toolbox;

using ToolRoute = std::function<Result<std::string>(Toolbox&, const Context&, const ToolArgs&)>;

// The routes of the tools carried out outside the toolbox itself.
const std::map<std::string, ToolRoute>& toolRoutes();

}  // namespace varnix
