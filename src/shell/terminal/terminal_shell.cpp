/*
 * Serves as the window shell when there is no window. Events are written to the terminal through
 * EventOutput, and the folder dialog answers with the folder given at construction; save dialogs,
 * yes/no questions and the clipboard fail with a German text.
 */
#include "shell/terminal/terminal_shell.h"

namespace varnix {

void TerminalShell::closeEvents() {
  std::lock_guard lock(mu_);
  closed_ = true;
}

void TerminalShell::Emit(const std::string& name, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mu_);
  // Checked under the same lock as the write, so nothing follows closeEvents or a refusing
  // listener; the refused event itself is already written.
  if (closed_) return;
  output_.write(name, payload);
  if (listener_ && !listener_(name, payload)) closed_ = true;
}

Result<std::string> TerminalShell::ChooseFolder(const std::string&, const std::string&) { return folder_; }

Result<std::string> TerminalShell::ChooseSaveFile(const std::string&, const std::string&,
                                                  const std::vector<FileFilter>&) {
  return fail("Im Terminal gibt es keinen Dialog zum Speichern einer Datei.");
}

Result<bool> TerminalShell::AskYesNo(const std::string&, const std::string&) {
  return fail("Im Terminal gibt es keine Rückfrage mit Ja und Nein.");
}

void TerminalShell::OpenInBrowser(const std::string& address) { output_.say("Im Browser öffnen: " + address + "\n"); }

Status TerminalShell::SetClipboard(const std::string&) {
  return fail("Im Terminal gibt es keine Zwischenablage.");
}

}  // namespace varnix
