/*
 * Returns HOME when it is set and not empty. Otherwise it returns the home folder from the
 * password entry of the real user id, and empty when neither exists.
 */
#include "platform/home_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace varnix {

std::string homeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return {};
}

}  // namespace varnix
