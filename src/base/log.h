#pragma once
// The program's log: one line per event on standard error, with its level.
// Log texts never carry a secret, a key or a token.
#include <string_view>

#include "base/error.h"

namespace varnix {

enum class LogLevel { Debug, Info, Warn, Error };

// Lines below this level are dropped; VARNIX_LOG ("debug", "info", "warn",
// "error") chooses it, "info" when unset.
LogLevel logLevel();
void setLogLevel(LogLevel level);

// "varnix <time> <LEVEL> <text>" as one write, so that lines of threads never mix.
void logLine(LogLevel level, std::string_view text);
// An error nobody above can act on: what failed and why.
void logError(LogLevel level, std::string_view what, const Error& error);

}  // namespace varnix
