#include "base/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace varnix {

namespace {

void write(std::string_view level, std::string_view text) {
  static std::mutex mu;
  std::string line = "varnix ";
  line += level;
  line += ": ";
  line += text;
  line += '\n';
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void logWarn(std::string_view text) { write("Warnung", text); }
void logError(std::string_view text) { write("Fehler", text); }

}  // namespace varnix
