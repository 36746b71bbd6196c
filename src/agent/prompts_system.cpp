// The agent's system text put together, and what depends on the machine and the mode.
#include "agent/prompts.h"
#include "common/mode.h"
#include "catalog/shell_name.h"

namespace varnix {

// The host is built on the first call and shared after that. Only the shell name is looked up,
// through defaultShellName; the system fields are fixed text.
const PromptHost& currentHost() {
  static const PromptHost host{"linux", "Linux", defaultShellName()};
  return host;
}

// Only the auto and plan modes add text. Any other mode gets an empty view, so nothing is appended
// for it.
std::string_view modeText(std::string_view mode) {
  if (mode == kModeAuto) {
    return "\nDer Nutzer lässt Dateiänderungen gerade ohne Rückfrage zu. Befehle fragen weiterhin nach.\n";
  }
  if (mode == kModePlan) {
    return "\nPLANUNGSMODUS: Du darfst nur lesen und suchen. Ändere nichts. Untersuche das Projekt und liefere am Ende "
           "einen konkreten Plan: welche Dateien, welche Schritte, welche Risiken. Der Nutzer entscheidet dann, ob er "
           "umgesetzt wird.\n";
  }
  return {};
}

// The parts go in a fixed order: the chat or folder prompt, then the extension text, then the
// learned notes, and last the English addendum when English is on.
std::string buildSystem(const SystemParts& parts, const PromptHost& host) {
  std::string out = parts.Chat ? chatPrompt(host) : systemPrompt(parts.Folder, host);
  out += parts.Extensions;
  out += parts.Learned;
  if (parts.English) out += kEnglishAddendum;
  return out;
}

}  // namespace varnix
