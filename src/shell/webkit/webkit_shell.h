#pragma once
// The window shell of the desktop window: events become script run in the
// page, dialogs are the desktop's own, all on the GTK main thread.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/window_shell.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GApplication GApplication;

namespace varnix {

class WebkitShell final : public WindowShell {
 public:
  WebkitShell(GApplication* app, GtkWindow* window, WebKitWebView* view)
      : app_(app), window_(window), view_(view) {}

  // The next folder dialog answers `folder` without asking (a folder named at start).
  void answerNextFolder(std::string folder);
  // From now on nothing reaches the window, and nobody waits for it.
  void end() { ended_ = true; }
  bool ended() const { return ended_; }
  // Main thread: runs a script in the page.
  void runScript(const std::string& script);

  void Emit(const std::string& name, const nlohmann::ordered_json& payload) override;
  Result<std::string> ChooseFolder(const std::string& title, const std::string& start) override;
  Result<std::string> ChooseSaveFile(const std::string& title, const std::string& defaultName,
                                     const std::vector<FileFilter>& filters) override;
  Result<bool> AskYesNo(const std::string& title, const std::string& text) override;
  Status InitNotifications() override;
  Status ShowNotification(const std::string& id, const std::string& title, const std::string& body) override;
  void SetTheme(WindowTheme theme) override;
  void OpenInBrowser(const std::string& address) override;
  Status SetClipboard(const std::string& text) override;
  bool IsMaximised() override;
  void Minimise() override;
  void ToggleMaximise() override;
  void Quit() override;

 private:
  Result<std::string> choosePath(bool save, const std::string& title, const std::string& start,
                                 const std::string& name, const std::vector<FileFilter>& filters);

  GApplication* app_;
  GtkWindow* window_;
  WebKitWebView* view_;
  std::atomic<bool> ended_ = false;
  std::mutex mu_;
  std::string nextFolder_;
};

// The script that hands one event to the page's bridge.
std::string eventScript(const std::string& name, const nlohmann::ordered_json& payload);

}  // namespace varnix
