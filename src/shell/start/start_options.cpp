/*
 * Parses the window program's arguments into StartOptions, turns options back into arguments for a
 * restart, and holds the help text. parseStartOptions walks args once. Known flags set fields, and
 * --port and --pages take the next argument. Any other word starting with "-" fails, and one plain
 * word becomes the project folder, made absolute and normalised. startArguments writes the same
 * fields in a fixed order, leaving out help, version and default values.
 */
#include "shell/start/start_options.h"

#include <charconv>
#include <filesystem>

namespace varnix {

namespace {

Result<int> portOf(const std::string& text) {
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars must use the whole text and the number must be in range: "80x", "" and "0" fail,
  // "8080" passes.
  if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
    return fail("--port braucht eine Zahl von 1 bis 65535, nicht \"" + text + "\"");
  }
  return port;
}

}  // namespace

Result<StartOptions> parseStartOptions(const std::vector<std::string>& args) {
  StartOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Consumes the next argument by advancing i, so the outer loop skips it; a --port or --pages
    // at the very end fails.
    auto value = [&]() -> Result<std::string> {
      if (i + 1 >= args.size()) return fail(arg + " braucht einen Wert");
      return args[++i];
    };
    if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--version" || arg == "-v") {
      o.version = true;
    } else if (arg == "--browser") {
      o.browser = true;
    } else if (arg == "--no-open") {
      o.noOpen = true;
    } else if (arg == "--port") {
      auto text = value();
      if (!text) return fail(text.error());
      auto port = portOf(*text);
      if (!port) return fail(port.error());
      o.port = *port;
    } else if (arg == "--pages") {
      auto dir = value();
      if (!dir) return fail(dir.error());
      o.pages = *dir;
    } else if (arg.starts_with("-") && arg != "-") {
      return fail("unbekannte Option " + arg);
    } else if (!o.folder.empty()) {
      return fail("nur ein Projektordner, nicht auch " + arg);
    } else {
      std::error_code ec;
      const auto absolute = std::filesystem::absolute(arg, ec);
      // If absolute fails, the given text is normalised as it stands.
      o.folder = (ec ? std::filesystem::path(arg) : absolute).lexically_normal().string();
      // lexically_normal keeps a trailing slash ("/a/b/" stays), so it is removed here; "/" itself
      // stays.
      if (o.folder.size() > 1 && o.folder.ends_with('/')) o.folder.pop_back();
    }
  }
  return o;
}

std::vector<std::string> startArguments(const StartOptions& options) {
  std::vector<std::string> out;
  if (options.browser) out.push_back("--browser");
  if (options.port > 0) out.insert(out.end(), {"--port", std::to_string(options.port)});
  if (options.noOpen) out.push_back("--no-open");
  if (!options.pages.empty()) out.insert(out.end(), {"--pages", options.pages});
  if (!options.folder.empty()) out.push_back(options.folder);
  return out;
}

const char* startHelpText() {
  return "varnix %s – ein KI-Programmierassistent für Projektordner\n"
         "\n"
         "Aufruf:\n"
         "  varnix [Optionen] [ORDNER]     das Fenster öffnen (mit ORDNER gleich eine Sitzung darin)\n"
         "  varnix exec [Optionen] TEXT    einen Auftrag im Terminal ausführen (siehe varnix exec --help)\n"
         "\n"
         "Ohne Bildschirm (weder WAYLAND_DISPLAY noch DISPLAY gesetzt) läuft varnix im Browser.\n"
         "\n"
         "Optionen:\n"
         "  --browser      die Oberfläche im Browser statt im eigenen Fenster zeigen\n"
         "  --port N       im Browser: auf diesem Port von 127.0.0.1 lauschen (sonst ein freier)\n"
         "  --no-open      im Browser: die Adresse nur ausgeben, nicht öffnen\n"
         "  --pages DIR    die Seiten aus diesem Ordner statt der eingebauten zeigen\n"
         "  --help         diese Hilfe zeigen\n"
         "  --version      die Versionsnummer zeigen\n";
}

}  // namespace varnix
