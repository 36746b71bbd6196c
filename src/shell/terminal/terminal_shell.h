#pragma once
// The window shell of `varnix exec`: events go to the terminal, the folder
// dialog answers with the folder from the command line, and what only a
// window can do either does nothing or fails with a German text.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/window_shell.h"
#include "shell/terminal/event_output.h"

namespace varnix {

class TerminalShell final : public WindowShell {
 public:
  // Sees every event after it was written; false closes the shell for all
  // later events (they are dropped unwritten).
  using Listener = std::function<bool(const std::string& name, const nlohmann::ordered_json& payload)>;

  TerminalShell(std::string folder, EventOutput& output, Listener listener)
      : folder_(std::move(folder)), output_(output), listener_(std::move(listener)) {}

  // Drops every later event.
  void closeEvents();

  void Emit(const std::string& name, const nlohmann::ordered_json& payload) override;
  Result<std::string> ChooseFolder(const std::string& title, const std::string& start) override;
  Result<std::string> ChooseSaveFile(const std::string& title, const std::string& defaultName,
                                     const std::vector<FileFilter>& filters) override;
  Result<bool> AskYesNo(const std::string& title, const std::string& text) override;
  Status InitNotifications() override { return {}; }
  Status ShowNotification(const std::string&, const std::string&, const std::string&) override { return {}; }
  void SetTheme(WindowTheme) override {}
  void OpenInBrowser(const std::string& address) override;
  Status SetClipboard(const std::string& text) override;
  bool IsMaximised() override { return false; }
  void Minimise() override {}
  void ToggleMaximise() override {}
  void Quit() override {}

 private:
  const std::string folder_;
  EventOutput& output_;
  Listener listener_;
  // Serialises the events, so the order written is the order sent.
  std::mutex mu_;
  bool closed_ = false;
};

}  // namespace varnix
