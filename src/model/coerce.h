#pragma once
// Brings tool arguments into the shape of the tool's parameter schema.
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"

namespace varnix {

// The other names under which models send the parameter `name`, in the order
// they are tried; empty for a name without aliases.
std::span<const std::string_view> argAliases(std::string_view name);

// `value` converted to what `schema` ("type" object, array, number, integer,
// boolean or string) asks for. Objects get aliased members renamed, null
// members removed and members coerced by their property schemas; arrays
// coerce each element by "items". A schema without a string "type" leaves the
// value as it is.
json coerce(const json& value, const json& schema);

// The first required name `arguments` lacks ("name", "name[2]" for a list
// element that is no object, "name[2].inner" for one that lacks "inner"), or
// empty when nothing is missing.
std::string missingArgs(const json& arguments, const json& schema);

}  // namespace varnix
