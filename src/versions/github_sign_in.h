#pragma once
// What the versions view learns of the way to GitHub before and after signing in.
#include <string>

#include "base/json.h"

namespace varnix {

struct GitHubSignIn {
  // "helper" (the user's credential helper), "token" (a token given to
  // varnix), "gh" (the signed-in GitHub program), or "" when there is none
  // and the window asks for a token.
  std::string Way;
  // Where GitHub makes a token with the rights varnix needs.
  std::string TokenPage;
};

nlohmann::ordered_json toJson(const GitHubSignIn& s);

}  // namespace varnix
