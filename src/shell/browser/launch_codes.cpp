/*
 * Keeps at most kKept unused launch codes in issue order: issue appends a fresh secret token and
 * drops the oldest beyond the limit, and redeem compares with sameSecret and erases a match so
 * each code works once.
 */
#include "shell/browser/launch_codes.h"

#include <algorithm>

#include "base/secret_token.h"

namespace varnix {

std::string LaunchCodes::issue() {
  std::string code = newSecretToken();
  std::lock_guard lock(mu_);
  open_.push_back(code);
  if (open_.size() > kKept) open_.pop_front();
  return code;
}

bool LaunchCodes::redeem(std::string_view code) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(open_.begin(), open_.end(), [&](const std::string& c) { return sameSecret(code, c); });
  if (it == open_.end()) return false;
  open_.erase(it);
  return true;
}

}  // namespace varnix
