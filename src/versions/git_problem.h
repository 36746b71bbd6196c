#pragma once
// Git's messages, and its upload targets, in the user's words.
#include <optional>
#include <string>

#include "base/error.h"

namespace varnix {

// The known git failures turned into German texts; anything else unchanged.
Error gitProblem(Error err);

// Any failure of `s` through gitProblem.
inline Status gitProblem(Status s) {
  if (!s) return fail(gitProblem(s.error()));
  return s;
}

struct remoteView {
  // Host and path, or "eigener Ort" for a target that is no web address.
  std::string shortForm;
  // The target's web page, only for the known public code hosts over HTTPS.
  std::string web;
};

remoteView cleanRemote(const std::string& address);

}  // namespace varnix
