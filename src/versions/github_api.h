#pragma once
// The two ways GitHub is reached: git's credential helper for the access,
// and the REST API for the account and new repositories.
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace varnix {

// The payload of a REST failure; the error's text is the message.
struct githubError {
  int status = 0;
};

// The HTTP status of a REST failure; 0 for any other error.
int githubStatus(const Error& err);

struct credentials {
  std::string user;
  std::string password;
};

// Asks git's credential helper (`action` "fill", "approve" or "reject") for
// the access to GitHub's web host. Missing answers keep what was passed in.
Result<credentials> credential(const Context& ctx, const std::string& action, const credentials& given);

// One REST call; `body` is sent as JSON when given. The answer of a 2xx status.
Result<json> githubCall(const Context& ctx, const std::string& method, const std::string& path,
                        const std::string& token, const std::optional<json>& body);

}  // namespace varnix
