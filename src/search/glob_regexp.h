#pragma once
// File patterns of the find tool: "**/" any number of folders (also none),
// "**" anything, "*" anything within one name, "?" one character; matched
// without regard to case against the whole path.
#include <re2/re2.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace varnix {

// The expression text for `glob` (backslashes count as "/").
std::string globToRegexpText(std::string_view glob);

// The compiled expression; an error when it cannot be compiled.
Result<std::unique_ptr<RE2>> globToRegexp(std::string_view glob);

}  // namespace varnix
