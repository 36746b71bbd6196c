#pragma once
// Repairs the slips models make when they write JSON by hand.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace varnix {

// Unwraps a text that is one fenced code block, drops commas right before "}"
// or "]", and escapes inside strings what JSON does not allow raw there (line
// breaks, tabs, other control characters, stray backslashes); carriage returns
// inside strings are dropped. The result is not checked: decode it and handle
// failure.
std::string repairJSON(std::string_view text);

// Parses `text` as one JSON value; the error names what is wrong and where.
Result<json> decodeJson(std::string_view text);

// `text` decoded directly, else decoded after repairJSON; nothing when both fail.
std::optional<json> decodeRepaired(std::string_view text);

}  // namespace varnix
