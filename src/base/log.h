#pragma once
// The program's log on standard error, one line per entry with its level.
// Never pass a secret, a key or a token.
#include <string_view>

namespace varnix {

void logWarn(std::string_view text);
void logError(std::string_view text);

}  // namespace varnix
