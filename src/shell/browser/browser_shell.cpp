/*
 * Implements WindowShell for pages shown in a browser: notifications, the theme, the clipboard and
 * failed openings go out as events through the hub, while the folder, save and yes/no dialogs go
 * through PageDialogs, which waits for a page's answer. A folder set with answerNextFolder is
 * handed out once, under mu_, in place of the next folder dialog.
 */
#include "shell/browser/browser_shell.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/open_external.h"
#include "shell/browser/folder_listing.h"

namespace varnix {

void BrowserShell::answerNextFolder(std::string folder) {
  std::lock_guard lock(mu_);
  nextFolder_ = std::move(folder);
}

void BrowserShell::end() {
  dialogs_.end();
  hub_.shutdown();
}

void BrowserShell::Emit(const std::string& name, const nlohmann::ordered_json& payload) { hub_.send(name, payload); }

Result<std::string> BrowserShell::askPath(nlohmann::ordered_json request) {
  auto value = dialogs_.ask(std::move(request));
  if (!value) return fail(value.error());
  // A null answer yields an empty path rather than an error.
  if (value->is_null()) return std::string();
  if (!value->is_string()) return fail("Die Seite hat keinen Pfad geantwortet.");
  return value->get<std::string>();
}

Result<std::string> BrowserShell::ChooseFolder(const std::string& title, const std::string& start) {
  {
    std::lock_guard lock(mu_);
    // exchange empties the field, so only the next call gets the folder; an empty string can never
    // be preset this way.
    if (!nextFolder_.empty()) return std::exchange(nextFolder_, std::string());
  }
  // Without a start folder the dialog opens at startFolder().
  return askPath({{"kind", "folder"}, {"title", title}, {"start", start.empty() ? startFolder() : start}});
}

Result<std::string> BrowserShell::ChooseSaveFile(const std::string& title, const std::string& defaultName,
                                                 const std::vector<FileFilter>& filters) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const FileFilter& f : filters) list.push_back({{"name", f.Name}, {"pattern", f.Pattern}});
  return askPath({{"kind", "save"}, {"title", title}, {"start", startFolder()}, {"name", defaultName}, {"filters", list}});
}

Result<bool> BrowserShell::AskYesNo(const std::string& title, const std::string& text) {
  auto value = dialogs_.ask({{"kind", "ask"}, {"title", title}, {"text", text}});
  if (!value) return fail(value.error());
  // Closing the box counts as the default answer, No.
  return value->is_boolean() && value->get<bool>();
}

Status BrowserShell::ShowNotification(const std::string& id, const std::string& title, const std::string& body) {
  hub_.send("shell:notify", {{"id", id}, {"title", title}, {"body", body}});
  return {};
}

void BrowserShell::SetTheme(WindowTheme theme) {
  const char* name = theme == WindowTheme::Light ? "light" : theme == WindowTheme::Dark ? "dark" : "system";
  // Pinned under "theme", so a page that opens later gets the current theme first, and each call
  // replaces the one before.
  hub_.pin("theme", "shell:theme", {{"theme", name}});
}

void BrowserShell::OpenInBrowser(const std::string& address) {
  // The pages run in a browser on this machine, so the desktop's opener reaches the user.
  if (auto opened = openWebAddress(address); !opened) {
    std::fprintf(stderr, "varnix: Warnung: Adresse nicht geöffnet: %s\n", opened.error().text().c_str());
    // The desktop opener failed, so the open pages get the address to open themselves.
    hub_.send("shell:open", {{"url", address}});
  }
}

Status BrowserShell::SetClipboard(const std::string& text) {
  // The pages write the clipboard; this succeeds even when no page is open to receive it.
  hub_.send("shell:clipboard", {{"text", text}});
  return {};
}

}  // namespace varnix
