#pragma once
// Exceptions of libraries (JSON, file system, allocation) turned into errors
// where nothing above could catch them: a task's thread, the bridge.
#include <exception>
#include <string_view>

#include "base/error.h"

namespace varnix {

// "<what> ist an einem internen Fehler gescheitert."; the exception's own text goes to the log.
Error caughtError(std::string_view what, const std::exception& e);

// Runs `fn`, which returns a Status or Result, and gives an exception back as its error.
template <class F>
auto guarded(std::string_view what, F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception& e) {
    return fail(caughtError(what, e));
  }
}

}  // namespace varnix
