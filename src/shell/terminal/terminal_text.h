#pragma once
// Text from the model, a tool or a file as the terminal may show it. Control
// characters, ESC and the invisible characters that reorder a line would let
// such text move the cursor, erase or recolour what varnix wrote, or make a
// command look like another one right above "Erlauben?".
#include <string>
#include <string_view>

namespace varnix {

// Every such character written out visibly (`\e`, `\r`, `\x7f`, `\u202e`;
// bytes that are no UTF-8 as `\xff`), so the reader sees that something is
// there. Newline and tab stay, and so does a carriage return right before a
// newline (a Windows line end moves nothing).
std::string terminalSafe(std::string_view text);

// A JSON text with the same characters as `\uXXXX` escapes: the value stays
// the same for any reader, and a terminal showing the line stays in order.
// JSON escapes the controls below 0x20 already.
std::string jsonTerminalSafe(std::string_view jsonText);

}  // namespace varnix
