#pragma once
// Secrets a front end hands to its own page only (the browser shell's access
// token, the desktop window's bridge key, one-time start codes).
#include <string>
#include <string_view>

namespace varnix {

// 256 random bits as 64 lower-case hex digits.
std::string newSecretToken();

// True when `given` equals a non-empty `secret`, in time that does not tell
// how much of it matched.
bool sameSecret(std::string_view given, std::string_view secret);

}  // namespace varnix
