/*
 * Parses the arguments of varnix exec into ExecOptions. parseExecOptions walks args once: plain
 * words and everything after "--" join the task text. Options in "--name value" or "--name=value"
 * form are checked against takesValue and isFlag; each may appear once, except --help, and apply
 * validates and stores the value. After the loop, help returns early and checkTogether rejects
 * clashing choices. A session without --chat or --session gets an absolute folder, the current one
 * by default.
 */
#include "shell/terminal/exec_options.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "app/app.h"
#include "common/mode.h"

namespace varnix {

namespace {

constexpr const char* kHelp =
    "Aufruf: varnix exec [--folder ORDNER | --chat] [--session ID] [--mode fragen|auto|plan]\n"
    "                    [--allow all|none] [--server ADRESSE] [--model MODELL] [--json] TEXT\n"
    "\n"
    "Schickt TEXT als Auftrag an die KI, zeigt, was sie dabei tut, und endet, wenn sie fertig ist.\n"
    "Die Sitzung liegt im normalen Datenordner und erscheint später auch im Fenster.\n"
    "\n"
    "Optionen:\n"
    "  --folder ORDNER   neue Sitzung in diesem Projektordner (Vorgabe: der aktuelle Ordner)\n"
    "  --chat            neue Sitzung im Chat, ohne Projektordner\n"
    "  --session ID      diese gespeicherte Sitzung fortsetzen\n"
    "  --mode MODUS      den Modus der Sitzung setzen: fragen (vor jeder Änderung fragen),\n"
    "                    auto (Dateien ohne Frage ändern) oder plan (nur lesen und planen)\n"
    "  --allow all       jede Erlaubnisfrage mit Ja beantworten\n"
    "  --allow none      jede Erlaubnisfrage mit Nein beantworten\n"
    "  --server ADRESSE  für diesen Aufruf diesen Modell-Server nehmen, z. B. http://127.0.0.1:8080/v1;\n"
    "                    die Einstellungen bleiben, wie sie sind\n"
    "  --model MODELL    für diesen Aufruf dieses Modell nehmen\n"
    "  --json            jedes Ereignis als eine Zeile {\"event\": NAME, \"data\": DATEN} auf die\n"
    "                    Standardausgabe schreiben, sonst nichts\n"
    "  -h, --help        diese Hilfe zeigen\n"
    "  --                alles danach gehört zum TEXT, auch Wörter mit \"-\" am Anfang\n"
    "\n"
    "Ohne --json kommt die Antwort der KI auf die Standardausgabe; Gedanken, Werkzeuge, Hinweise,\n"
    "Plan und Hintergrundprozesse stehen kurz auf der Fehlerausgabe.\n"
    "\n"
    "Erlaubnisfragen ohne --allow: Im Terminal fragt varnix nach (j = ja, n = nein, immer = diese Art\n"
    "für die Sitzung erlauben, gleich = genau diesen Befehl für die Sitzung erlauben); nach n kannst du\n"
    "sagen, was die KI stattdessen tun soll. Ist die Eingabe kein Terminal, wird abgelehnt.\n"
    "Rückfragen der KI werden im Terminal gestellt; ohne Terminal entscheidet die KI selbst.\n"
    "\n"
    "Strg+C stoppt die KI, ein zweites Strg+C beendet varnix sofort.\n"
    "\n"
    "Rückgabewert: 0 fertig, 1 Fehler (die Meldung steht auf der Fehlerausgabe), 2 falscher Aufruf,\n"
    "130 gestoppt.\n"
    "\n"
    "Das Modell kommt aus den Einstellungen; --server und --model oder VARNIX_BASE_URL,\n"
    "VARNIX_API_KEY und VARNIX_MODEL überschreiben Adresse, Schlüssel und Modell.\n"
    "Ist varnix noch nicht eingerichtet, nennt varnix exec die Modell-Server, die auf diesem Rechner\n"
    "laufen, mit dem Befehl, der einen davon nimmt.\n";

bool takesValue(std::string_view name) {
  return name == "--folder" || name == "--session" || name == "--mode" || name == "--allow" || name == "--server" ||
         name == "--model";
}

bool isFlag(std::string_view name) { return name == "--chat" || name == "--json" || name == "--help" || name == "-h"; }

Result<std::string> absoluteFolder(const std::string& given) {
  std::error_code ec;
  // An empty folder means the current one: "" and "." both resolve to the working directory.
  std::filesystem::path path = std::filesystem::absolute(given.empty() ? "." : given, ec);
  if (ec) return fail("Der aktuelle Ordner lässt sich nicht bestimmen: " + ec.message());
  path = path.lexically_normal();
  // lexically_normal keeps a trailing separator, so "/a/b/." becomes "/a/b/" and the loop trims it
  // to "/a/b"; the root stays "/".
  std::string out = path.string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Receives the canonical name; flags arrive with an empty value, and any name not matched above is
// --help, the only one left after parseExecOptions' checks.
Status apply(ExecOptions& o, std::string_view name, const std::string& value) {
  if (name == "--folder") o.folder = value;
  else if (name == "--session") o.session = value;
  else if (name == "--mode") {
    if (!validMode(value)) return fail("unbekannter Modus: " + value + " (möglich sind fragen, auto und plan)");
    o.mode = value;
  } else if (name == "--allow") {
    if (value == "all") o.allow = AllowPolicy::All;
    else if (value == "none") o.allow = AllowPolicy::None;
    else return fail("--allow kennt nur all oder none, nicht " + value);
  } else if (name == "--server") {
    // checkURL decides what counts as a server address; its message is passed on behind the option
    // name.
    if (auto valid = checkURL(value); !valid) return fail("--server: " + valid.error().text());
    o.server = value;
  } else if (name == "--model") o.model = value;
  else if (name == "--chat") o.chat = true;
  else if (name == "--json") o.json = true;
  else o.help = true;
  return {};
}

// --session clashes with both --folder and --chat, and --mode with --chat; this runs after every
// option was read, so their order on the command line does not matter.
Status checkTogether(const ExecOptions& o, const std::set<std::string>& seen) {
  if (o.chat && seen.contains("--folder")) return fail("--folder und --chat schließen sich aus.");
  if (seen.contains("--session") && (o.chat || seen.contains("--folder"))) {
    return fail("--session setzt eine Sitzung fort und verträgt sich nicht mit --folder oder --chat.");
  }
  if (o.chat && !o.mode.empty()) return fail("--mode gibt es nur für Projektordner, nicht mit --chat.");
  return {};
}

}  // namespace

Result<ExecOptions> parseExecOptions(const std::vector<std::string>& args) {
  ExecOptions o;
  std::set<std::string> seen;
  std::vector<std::string> words;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A word that doesn't start with "-", an empty word, a lone "-", and every word after "--" are
    // task text.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // "--mode=auto" splits at the first "=", so a value may hold further "=" signs; "--json=x" is
    // refused below.
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    std::optional<std::string> value;
    if (eq != std::string::npos) value = arg.substr(eq + 1);
    if (!takesValue(name) && !isFlag(name)) return fail("unbekannte Option: " + arg);
    if (isFlag(name) && value) return fail(name + " nimmt keinen Wert.");
    if (takesValue(name) && !value) {
      if (i + 1 >= args.size()) return fail("Nach " + name + " fehlt ein Wert.");
      // The next argument is taken even when it starts with "-": "--model --json" sets the model
      // to "--json".
      value = args[++i];
    }
    // An empty value is refused in both forms, "--mode=" and "--mode """.
    if (takesValue(name) && value->empty()) return fail("Nach " + name + " fehlt ein Wert.");
    const std::string key = name == "-h" ? "--help" : name;
    // "-h" and "--help" count as one key that may repeat; "--json --json" fails.
    if (!seen.insert(key).second && key != "--help") return fail(key + " ist doppelt angegeben.");
    if (auto applied = apply(o, key, value.value_or("")); !applied) return fail(applied.error());
  }
  // Help skips the remaining checks, so "varnix exec --help" needs no task text and may carry
  // clashing options.
  if (o.help) return o;
  if (auto together = checkTogether(o, seen); !together) return fail(together.error());
  if (words.empty()) return fail("Es fehlt der Auftrag: varnix exec [Optionen] TEXT");
  // Words are joined with single spaces: "fix", "the", "bug" give "fix the bug".
  for (size_t i = 0; i < words.size(); ++i) o.text += (i == 0 ? "" : " ") + words[i];
  // Only a folder session needs a folder; neither --session nor --chat gets the default one.
  if (!o.chat && o.session.empty()) {
    auto folder = absoluteFolder(o.folder);
    if (!folder) return fail(folder.error());
    o.folder = *folder;
  }
  return o;
}

const char* execHelpText() { return kHelp; }

}  // namespace varnix
