#pragma once
// What the backend needs from the program around it: the desktop window, the
// browser front end or the terminal. Every call may come from any thread.
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace varnix {

struct FileFilter {
  // What the dialog shows, e.g. "Markdown (*.md)".
  std::string Name;
  // e.g. "*.md".
  std::string Pattern;
};

enum class WindowTheme { Light, Dark, System };

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // Sends one event to the pages; a null payload means the event has none.
  virtual void Emit(const std::string& name, const nlohmann::ordered_json& payload) = 0;

  // The chosen folder; empty when the user cancelled.
  virtual Result<std::string> ChooseFolder(const std::string& title, const std::string& start) = 0;
  // The chosen file to write; empty when the user cancelled.
  virtual Result<std::string> ChooseSaveFile(const std::string& title, const std::string& defaultName,
                                             const std::vector<FileFilter>& filters) = 0;
  // A question with Yes and No, No being the default; true for Yes.
  virtual Result<bool> AskYesNo(const std::string& title, const std::string& text) = 0;

  // Prepares desktop notifications; called once before the first one.
  virtual Status InitNotifications() = 0;
  virtual Status ShowNotification(const std::string& id, const std::string& title, const std::string& body) = 0;

  virtual void SetTheme(WindowTheme theme) = 0;
  virtual void OpenInBrowser(const std::string& address) = 0;
  virtual Status SetClipboard(const std::string& text) = 0;

  // Brings the window back to the front, un-minimised; nothing where there is no window.
  virtual void ShowWindow() {}

  virtual bool IsMaximised() = 0;
  virtual void Minimise() = 0;
  virtual void ToggleMaximise() = 0;
  virtual void Quit() = 0;
};

}  // namespace varnix
