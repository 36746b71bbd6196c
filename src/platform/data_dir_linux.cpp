#include <cstdlib>

#include "platform/data_dir.h"

namespace varnix {

std::filesystem::path dataDir() {
  // XDG only counts when absolute, as the base directory rules say.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / "varnix";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::filesystem::path(home) / ".config" / "varnix";
  }
  return "varnix";
}

}  // namespace varnix
