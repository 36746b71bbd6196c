// The varnix executable: reads the flags and starts the chosen front end.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/version.h"

namespace {

constexpr const char* kHelp =
    "varnix %s – ein KI-Programmierassistent für Projektordner\n"
    "\n"
    "Aufruf:\n"
    "  varnix [Optionen]\n"
    "\n"
    "Optionen:\n"
    "  --help       diese Hilfe zeigen\n"
    "  --version    die Versionsnummer zeigen\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version" || arg == "-v") {
      std::printf("%s\n", varnix::kVersion.data());
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      std::printf(kHelp, varnix::kVersion.data());
      return 0;
    }
    std::fprintf(stderr, "varnix: unbekannte Option %s (siehe varnix --help)\n", argv[i]);
    return 2;
  }
  // No window yet: starting without flags shows what the program offers.
  std::printf(kHelp, varnix::kVersion.data());
  return 0;
}
