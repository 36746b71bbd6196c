#pragma once
// One call to the home service: JSON in, JSON out, its error answers as texts.
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/json.h"

namespace varnix {

// The payload of an error answer of the home service; the error's text is `msg`.
struct HomeError {
  int status = 0;
  std::string msg;
};

// Sends `method` to `address` with `body` as JSON and, when `token` is not
// empty, the bearer token; at most 10 seconds. Returns the decoded answer of a
// status 200 (null for an empty one).
Result<json> homeCall(const Context& ctx, std::string_view method, std::string_view address, std::string_view token,
                      const std::optional<json>& body = std::nullopt);

}  // namespace varnix
