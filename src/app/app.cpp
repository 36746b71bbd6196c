/*
 * Runs the backend's life. The constructor loads the settings, sets the language and creates the
 * MCP hub. startup then hands over the window shell, and shutdown and the destructor cancel the
 * life context, the sign-in, the turns and the background commands. Helpers read the shared
 * settings under `mu` and reach the shell only through its atomic pointer, so they do nothing
 * harmful before startup. Turn cancellers are always copied out under the lock and called after it
 * is released.
 */
#include "app/app.h"

#include <chrono>

#include "agent/agent.h"
#include "base/english.h"
#include "account/update_files.h"
#include "base/log.h"
#include "base/utf8.h"
#include "base/version.h"
#include "store/write_notes.h"
#include "tools/background/background.h"
#include "tools/toolbox.h"

namespace varnix {

App::App() {
  // A damaged settings file was already set aside by loading; its defaults serve.
  cfg = loadConfig().config;
  setEnglish(cfg.Lang == "en");
  mcp_ = std::make_shared<McpHub>(std::string(kVersion), [this](const std::string& folder) {
    // Once the life context has ended, MCP changes no longer produce events.
    if (!life_.done()) emit("mcp", nlohmann::ordered_json{{"folder", folder}});
  });
}

// Cancelling comes first, then the turn tasks are waited for. The MCP servers are stopped only
// after every task has finished.
App::~App() {
  life_.cancel();
  CancelConnect();
  for (const auto& cancel : turnCancels()) cancel();
  tasks_.wait();
  // The servers' programs end with all they started.
  mcp_->stopAll();
}

std::unique_ptr<App> NewApp() { return std::make_unique<App>(); }

void App::startup(std::shared_ptr<WindowShell> shell) {
  shell_.store(std::move(shell));
  // What a crashed run left in any project; a running one's files stay.
  clearWriteLeftovers({});
  if (auto program = programPath()) {
    // Only tidying: without a thread the old program file waits for the next start.
    if (auto started = tasks_.run([ctx = life_, path = *program] { removeOld(ctx, path); }); !started) {
      logError(LogLevel::Warn, "Alte Programmdatei entfernen", started.error());
    }
  }
  applyTheme();
}

void App::applyTheme() {
  auto shell = shell_.load();
  if (!shell) return;
  std::string theme;
  {
    std::lock_guard lock(mu);
    theme = cfg.Theme;
  }
  // Any theme value other than these two falls back to the system theme.
  if (theme == "hell") shell->SetTheme(WindowTheme::Light);
  else if (theme == "dunkel") shell->SetTheme(WindowTheme::Dark);
  else shell->SetTheme(WindowTheme::System);
}

// The cancellers are copied under the lock so that callers can run them without holding it.
std::vector<std::function<void()>> App::turnCancels() {
  std::vector<std::function<void()>> out;
  std::lock_guard lock(mu);
  for (const auto& [id, l] : open) {
    if (l->cancel) out.push_back(l->cancel);
  }
  return out;
}

void App::emit(const std::string& name, const nlohmann::ordered_json& payload) {
  if (auto shell = shell_.load()) shell->Emit(name, payload);
}

bool App::beforeClose() {
  bool running = false;
  {
    std::lock_guard lock(mu);
    for (const auto& [id, l] : open) running = running || static_cast<bool>(l->cancel);
  }
  if (!running) return false;
  auto shell = shell_.load();
  if (!shell) return false;
  auto yes = shell->AskYesNo("varnix", std::string(inLanguage("Die KI arbeitet noch. Trotzdem schließen?",
                                                              "The AI is still working. Close anyway?")));
  // The window stays open only when the user answers no. If the dialog gives no answer, the window
  // closes.
  return yes.has_value() && !*yes;
}

void App::shutdown() {
  // Ends versions work too: an upload may otherwise hang on for twenty minutes.
  life_.cancel();
  CancelConnect();
  std::vector<std::shared_ptr<Background>> registries;
  // Previews are moved out under the lock and destroyed when shutdown returns, outside the lock.
  std::vector<std::unique_ptr<ProjectServer>> previews;
  {
    std::lock_guard lock(mu);
    for (auto& [id, l] : open) {
      if (l->preview) previews.push_back(std::move(l->preview));
      if (l->tools && l->tools->Bg) registries.push_back(l->tools->Bg);
    }
  }
  for (const auto& cancel : turnCancels()) cancel();
  for (const auto& bg : registries) bg->stopAll();
}

State App::GetState() {
  std::lock_guard lock(mu);
  return currentState();
}

std::string App::language() {
  std::lock_guard lock(mu);
  return cfg.Lang;
}

State App::currentState() {
  auto it = open.find(current);
  return state(it == open.end() ? nullptr : it->second.get());
}

Result<std::shared_ptr<live>> App::openRecord(const std::string& sid) {
  std::lock_guard lock(mu);
  auto it = open.find(sid);
  if (it == open.end()) return fail(std::string(kNotLiveText));
  return it->second;
}

Status App::Notify(const std::string& title, const std::string& body) {
  bool on = false;
  {
    std::lock_guard lock(mu);
    on = cfg.Notify;
  }
  auto shell = shell_.load();
  if (!on || !shell) return {};
  // Notifications are set up only once. A setup error is kept and returned on every later call.
  std::call_once(notifyOnce, [&] {
    if (auto ready = shell->InitNotifications(); !ready) notifyErr = ready.error();
  });
  if (notifyErr) return fail(*notifyErr);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // The nanosecond timestamp gives each notification its own id. The title is cut to 80 and the
  // body to 150 by firstLine.
  return shell->ShowNotification("varnix-" + std::to_string(nanos), firstLine(title, 80), firstLine(body, 150));
}

}  // namespace varnix
