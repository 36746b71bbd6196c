#pragma once
// The tools start_background, read_background and stop_background.
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace varnix {

class Toolbox;

// Asks first, starts `command` in the project folder and reports its first
// messages; a command that already failed is an error.
Result<std::string> startBackground(Toolbox& tb, const Context& ctx, std::string_view command);
// Status and output of one command; without an ID the list of all.
Result<std::string> readBackground(Toolbox& tb, std::string_view id);
// "Beendet: " and the ID once the command has ended.
Result<std::string> stopBackground(Toolbox& tb, std::string_view id);

}  // namespace varnix
