#pragma once
// Tool-call arguments checked and repaired against the tool's parameter schema.
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "common/message.h"

namespace varnix {

// The arguments to run the call with, and what is wrong with them for the
// model to read. On a failure the arguments are still the best that could be
// made of them ("{}" when they could not be read at all).
struct FixedArgs {
  std::string Arguments;
  std::optional<Error> Failure;
};

// fixArgsFor with the built-in definition of `name`; an unknown name fails
// with "unbekanntes Werkzeug" and the arguments "{}".
FixedArgs fixArgs(std::string_view name, std::string_view arguments);

// Decodes the arguments (also when encoded twice or slightly broken), coerces
// them to the definition's schema and checks the required ones. Arguments
// that needed no change come back exactly as written.
FixedArgs fixArgsFor(const ToolDef& definition, std::string_view arguments);

}  // namespace varnix
