#pragma once
// A text in double quotes with escapes, the form error messages print names in.
#include <string>
#include <string_view>

namespace varnix {

// `s` between double quotes; backslash and quote escaped, control characters
// as \n, \t, \r, \a, \b, \f, \v or \xNN, other unprintable characters as
// \uNNNN, invalid bytes as \xNN. Printable characters, umlauts included, stay.
std::string quoteText(std::string_view s);

}  // namespace varnix
