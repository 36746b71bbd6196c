#pragma once
// The character set of an HTML page, found the way browsers sniff it, and
// the page turned into UTF-8.
#include <string>
#include <string_view>

#include "base/error.h"

namespace varnix {

// The "charset" parameter of a Content-Type header, lower case; "" when absent.
std::string charsetParam(std::string_view contentType);
// The media type of a Content-Type header, lower case, without parameters.
std::string mediaType(std::string_view contentType);

// By byte order mark, then the header's charset, then a declaration in the
// first 1024 bytes, then UTF-8 when those bytes are valid UTF-8, else
// Windows-1252. Bytes the character set does not know become U+FFFD.
Result<std::string> htmlToUtf8(std::string_view bytes, std::string_view contentType);

}  // namespace varnix
