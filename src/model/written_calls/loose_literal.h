#pragma once
// Values as models write them when they mean JSON but slip into Python:
// single-quoted strings, True/False/None, tuples, trailing commas.
#include <optional>
#include <string_view>

#include "base/json.h"

namespace varnix {

// Reads one JSON or Python literal starting at `at` (after white space) and
// moves `at` past it. Nothing when no complete literal starts there.
std::optional<json> readLiteral(std::string_view text, size_t& at);

// `text` as one JSON value: decoded directly, after repairJSON, or as a
// literal that fills the whole text. Nothing when all fail.
std::optional<json> decodeLoose(std::string_view text);

}  // namespace varnix
