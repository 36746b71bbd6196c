/*
 * Builds the text that `varnix exec` shows when no model server can be used. needsSetup decides
 * whether it is needed. setupAdvice lists the local servers that were found, each with a ready
 * command that repeats the user's words, or else gives a general guide that names the ports that
 * were searched. shellWord quotes each word of such a command for a POSIX shell.
 */
#include "shell/terminal/setup_advice.h"

#include <algorithm>
#include <cctype>

namespace varnix {

namespace {

constexpr const char* kNotSetUp =
    "varnix ist noch nicht eingerichtet: Das varnix-Konto ist nicht angemeldet, und kein Modell-Server ist eingestellt.\n";
constexpr size_t kModelsShown = 5;

std::string textOf(const json& j) { return j.is_string() ? j.get<std::string>() : ""; }

// Matches both the separate form ("--model x") and the "=" form.
bool isOneOff(const std::string& word) {
  return word == "--server" || word == "--model" || word.starts_with("--server=") || word.starts_with("--model=");
}

// The user's words without an earlier --server or --model, which the advice replaces.
std::vector<std::string> withoutOneOff(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  bool ended = false;
  // After "--" every word is kept, even one that looks like an option. Example: ["--model", "x",
  // "hi"] skips index 0, jumps over "x" and keeps "hi".
  for (size_t i = 0; i < args.size(); ++i) {
    if (!ended && args[i] == "--") ended = true;
    if (ended || !isOneOff(args[i])) {
      kept.push_back(args[i]);
      continue;
    }
    if (args[i].find('=') == std::string::npos) ++i;
  }
  return kept;
}

std::string command(const std::string& address, const std::string& model, const std::vector<std::string>& args) {
  std::string out = "varnix exec --server " + shellWord(address) + " --model " + shellWord(model);
  for (const std::string& word : withoutOneOff(args)) out += " " + shellWord(word);
  return out;
}

std::string modelsLine(const json& models) {
  if (!models.is_array() || models.empty()) return "noch kein Modell geladen";
  std::string line = models.size() == 1 ? "Modell: " : "Modelle: ";
  // Shows at most five names; seven models give five names and " und 2 weitere". A non-string
  // entry shows as empty.
  for (size_t i = 0; i < std::min(models.size(), kModelsShown); ++i) {
    line += (i == 0 ? "" : ", ") + textOf(models[i]);
  }
  if (models.size() > kModelsShown) line += " und " + std::to_string(models.size() - kModelsShown) + " weitere";
  return line;
}

std::string portList(const std::vector<int>& ports) {
  std::string out;
  for (size_t i = 0; i < ports.size(); ++i) out += (i == 0 ? "" : ", ") + std::to_string(ports[i]);
  return out;
}

std::string noServerAdvice(const std::vector<int>& ports) {
  std::string out = kNotSetUp;
  // An empty port list means no search was made, not that none answered.
  out += ports.empty() ? "Auf diesem Rechner wurde nach keinem Modell-Server gesucht.\n"
                       : "Auf diesem Rechner antwortet kein Modell-Server (gesucht auf den Ports " + portList(ports) +
                             ").\n";
  out +=
      "So geht es weiter:\n"
      "  - einen Modell-Server starten, zum Beispiel \"llama-server -m MODELL.gguf --port 8080\" oder\n"
      "    \"ollama serve\", und den Befehl noch einmal geben;\n"
      "  - oder einen Server für diesen Aufruf nennen:\n"
      "    varnix exec --server http://ADRESSE:PORT/v1 --model MODELL TEXT\n"
      "  - oder varnix ohne exec starten und im Fenster das varnix-Konto, die AI Horde oder einen\n"
      "    eigenen Server einrichten.";
  return out;
}

}  // namespace

bool needsSetup(const json& settings, const std::string& profile, bool serverGiven, bool keyGiven) {
  // A server or key from the environment, or settings that are no object or have no "profiles"
  // array, mean no advice.
  if (serverGiven || keyGiven || !settings.is_object()) return false;
  auto profiles = settings.find("profiles");
  if (profiles == settings.end() || !profiles->is_array()) return false;
  const json* chosen = nullptr;
  for (const json& p : *profiles) {
    // With duplicate names the last matching profile wins; no match gives false.
    if (p.is_object() && p.value("name", "") == profile) chosen = &p;
  }
  // Advice is needed only for an account profile whose "api_key" is missing or empty.
  return chosen != nullptr && chosen->value("account", false) && chosen->value("api_key", "").empty();
}

std::string setupAdvice(const json& found, const std::vector<std::string>& args, const std::vector<int>& ports) {
  const json* servers = found.is_object() && found.contains("servers") ? &found["servers"] : nullptr;
  // A reply that is no object, or has no, a non-array or an empty "servers", gives the general
  // guide.
  if (servers == nullptr || !servers->is_array() || servers->empty()) return noServerAdvice(ports);

  std::string out = kNotSetUp;
  out += servers->size() == 1 ? "Auf diesem Rechner läuft ein Modell-Server:\n"
                              : "Auf diesem Rechner laufen " + std::to_string(servers->size()) + " Modell-Server:\n";
  for (const json& s : *servers) {
    // Skipped entries still count in the number named in the heading.
    if (!s.is_object()) continue;
    const std::string address = textOf(s.value("address", json()));
    const std::string kind = textOf(s.value("kind", json()));
    const json models = s.value("models", json::array());
    out += "  " + address + (kind.empty() ? "" : " (" + kind + ")") + ", " + modelsLine(models) + "\n";
    // The command uses the first model, or the placeholder MODELL when none is listed.
    const std::string model = models.is_array() && !models.empty() ? textOf(models[0]) : "MODELL";
    out += "    " + command(address, model, args) + "\n";
  }
  out += servers->size() == 1 ? "Mit diesem Befehl arbeitet varnix mit dem Server, ohne die Einstellungen zu ändern.\n"
                              : "Mit einem dieser Befehle arbeitet varnix mit dem Server, ohne die Einstellungen zu ändern.\n";
  out += "Auf Dauer: varnix ohne exec starten und im Fenster den Server als Profil einrichten.";
  return out;
}

std::string shellWord(const std::string& word) {
  // An empty word is never plain, so it becomes ''.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("_-./:=@%+,").find(static_cast<char>(c)) != std::string_view::npos;
  });
  if (plain) return word;
  std::string out = "'";
  // Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace varnix
