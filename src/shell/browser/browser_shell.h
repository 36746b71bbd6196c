#pragma once
// The window shell of the browser front end: events go to every open page,
// the dialogs are drawn by the pages, and what only a desktop window can do
// (window buttons) does nothing.
#include <functional>
#include <string>
#include <vector>

#include "app/window_shell.h"
#include "shell/browser/event_hub.h"
#include "shell/browser/page_dialogs.h"

namespace varnix {

class BrowserShell final : public WindowShell {
 public:
  // `quit` ends the program (the backend asked to close).
  explicit BrowserShell(std::function<void()> quit) : dialogs_(hub_), quit_(std::move(quit)) {}

  EventHub& hub() { return hub_; }
  PageDialogs& dialogs() { return dialogs_; }

  // The next folder dialog answers `folder` without asking (a folder named at start).
  void answerNextFolder(std::string folder);
  // Every waiting dialog fails, and every event stream ends.
  void end();

  void Emit(const std::string& name, const nlohmann::ordered_json& payload) override;
  Result<std::string> ChooseFolder(const std::string& title, const std::string& start) override;
  Result<std::string> ChooseSaveFile(const std::string& title, const std::string& defaultName,
                                     const std::vector<FileFilter>& filters) override;
  Result<bool> AskYesNo(const std::string& title, const std::string& text) override;
  Status InitNotifications() override { return {}; }
  Status ShowNotification(const std::string& id, const std::string& title, const std::string& body) override;
  void SetTheme(WindowTheme theme) override;
  void OpenInBrowser(const std::string& address) override;
  Status SetClipboard(const std::string& text) override;
  bool IsMaximised() override { return false; }
  void Minimise() override {}
  void ToggleMaximise() override {}
  void Quit() override { quit_(); }

 private:
  Result<std::string> askPath(nlohmann::ordered_json request);

  EventHub hub_;
  PageDialogs dialogs_;
  std::function<void()> quit_;
  std::mutex mu_;
  std::string nextFolder_;
};

}  // namespace varnix
