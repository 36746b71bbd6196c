// The varnix executable: reads the flags and starts the chosen front end.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/version.h"
#include "shell/terminal/exec_run.h"

namespace {

constexpr const char* kHelp =
    "varnix %s – ein KI-Programmierassistent für Projektordner\n"
    "\n"
    "Aufruf:\n"
    "  varnix [Optionen]\n"
    "  varnix exec [Optionen] TEXT   einen Auftrag im Terminal ausführen (siehe varnix exec --help)\n"
    "\n"
    "Optionen:\n"
    "  --help       diese Hilfe zeigen\n"
    "  --version    die Versionsnummer zeigen\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "exec") {
    return varnix::runExec(std::vector<std::string>(argv + 2, argv + argc));
  }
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
