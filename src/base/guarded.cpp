/*
 * Turns a caught exception into a generic German error; the exception's own text goes only to the
 * log.
 */
#include "base/guarded.h"

#include <string>

#include "base/log.h"

namespace varnix {

Error caughtError(std::string_view what, const std::exception& e) {
  logLine(LogLevel::Error, std::string(what) + ": " + e.what());
  return Error(std::string(what) + " ist an einem internen Fehler gescheitert.");
}

}  // namespace varnix
