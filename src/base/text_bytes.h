#pragma once
// Facts about and conversions of text held as bytes.
#include <string>
#include <string_view>

namespace varnix {

// A zero byte within the first 8000 bytes.
bool isBinary(std::string_view bytes);

// Every "\r\n" as "\n"; lone carriage returns stay.
std::string crlfToLf(std::string_view text);
// Every "\n" as "\r\n".
std::string lfToCrlf(std::string_view text);

}  // namespace varnix
