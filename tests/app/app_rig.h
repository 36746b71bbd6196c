#pragma once
// The backend on a temporary data folder, with a window shell that records
// every event and answers dialogs as a test says, and the fake model server
// as the active profile's server.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/bridge.h"
#include "app/window_shell.h"
#include "fakes/fake_model.h"
#include "store/config.h"
#include "support/temp_dir.h"

namespace varnix::testing {

struct SentEvent {
  std::string name;
  nlohmann::ordered_json payload;
};

class RecordingShell final : public WindowShell {
 public:
  // What the dialogs answer; an error text makes them fail.
  std::string folderChoice;
  std::string saveChoice;
  bool yesAnswer = false;
  std::string dialogError;
  // Runs on the sending thread for every event, e.g. to answer a question.
  std::function<void(const SentEvent&)> onEvent;
  // Runs on the calling thread for every other shell call, with its record.
  std::function<void(const std::string&)> onCall;

  void Emit(const std::string& name, const nlohmann::ordered_json& payload) override {
    SentEvent e{name, payload};
    {
      std::lock_guard lock(mu_);
      events_.push_back(e);
    }
    cv_.notify_all();
    if (onEvent) onEvent(e);
  }
  Result<std::string> ChooseFolder(const std::string& title, const std::string&) override {
    record("folderDialog:" + title);
    if (!dialogError.empty()) return fail(dialogError);
    return folderChoice;
  }
  Result<std::string> ChooseSaveFile(const std::string& title, const std::string& name,
                                     const std::vector<FileFilter>& filters) override {
    record("saveDialog:" + title + "|" + name + "|" + (filters.empty() ? "" : filters[0].Pattern));
    if (!dialogError.empty()) return fail(dialogError);
    return saveChoice;
  }
  Result<bool> AskYesNo(const std::string& title, const std::string& text) override {
    record("question:" + title + "|" + text);
    if (!dialogError.empty()) return fail(dialogError);
    return yesAnswer;
  }
  Status InitNotifications() override {
    record("initNotifications");
    if (!notifyError.empty()) return fail(notifyError);
    return {};
  }
  Status ShowNotification(const std::string& id, const std::string& title, const std::string& body) override {
    record("notification:" + id + "|" + title + "|" + body);
    return {};
  }
  void SetTheme(WindowTheme theme) override {
    record(std::string("theme:") + (theme == WindowTheme::Light ? "light" : theme == WindowTheme::Dark ? "dark" : "system"));
  }
  void OpenInBrowser(const std::string& address) override { record("browser:" + address); }
  Status SetClipboard(const std::string& text) override {
    record("clipboard:" + text);
    return {};
  }
  void ShowWindow() override { record("show"); }
  bool IsMaximised() override { return false; }
  void Minimise() override { record("minimise"); }
  void ToggleMaximise() override { record("toggleMaximise"); }
  void Quit() override { record("quit"); }

  std::string notifyError;

  std::vector<SentEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<SentEvent> named(const std::string& name) const {
    std::vector<SentEvent> out;
    for (const SentEvent& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  // Waits for the `nth` event of that name that `match` accepts.
  std::optional<SentEvent> waitFor(const std::string& name,
                                   const std::function<bool(const SentEvent&)>& match = {},
                                   std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                   size_t nth = 1) const {
    std::unique_lock lock(mu_);
    std::optional<SentEvent> found;
    cv_.wait_for(lock, timeout, [&] {
      size_t seen = 0;
      for (const SentEvent& e : events_) {
        if (e.name == name && (!match || match(e)) && ++seen == nth) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // The shell calls other than events, in order.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void record(const std::string& call) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(call);
    }
    if (onCall) onCall(call);
  }

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<SentEvent> events_;
  std::vector<std::string> calls_;
};

// Whether another caller gets through the backend's lock within a moment.
// Asked from a shell call, an event or a cancel callback, it tells whether
// the backend called out while holding its lock.
inline bool backendAnswers(App& app) {
  auto answered = std::make_shared<std::promise<void>>();
  auto got = answered->get_future();
  // Detached: when the lock is held, the caller has to return before this can finish.
  std::thread([&app, answered] {
    (void)app.GetSettings();
    answered->set_value();
  }).detach();
  return got.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
}

// A profile for the fake server.
inline Profile fakeProfile(const fake::FakeModelServer& server, const std::string& name = "Test") {
  Profile p;
  p.Name = name;
  p.BaseURL = server.baseURL();
  p.Model = "fake-model";
  p.MaxTokens = 4096;
  p.ContextTokens = 32768;
  return p;
}

struct AppRig {
  TempDir data;
  TempDir project;
  ScopedEnv home{"XDG_CONFIG_HOME", data.path().c_str()};
  ScopedEnv baseURL{"VARNIX_BASE_URL", nullptr};
  ScopedEnv apiKey{"VARNIX_API_KEY", nullptr};
  ScopedEnv model{"VARNIX_MODEL", nullptr};
  fake::FakeModelServer server;
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  std::unique_ptr<App> app;

  // Settings with the fake server's profile active, written before the backend starts.
  explicit AppRig(const std::function<void(Config&)>& adjust = {}) {
    Config cfg = defaultConfig();
    cfg.Profiles = {fakeProfile(server)};
    cfg.Active = "Test";
    cfg.Lang = "de";
    cfg.Welcomed = true;
    if (adjust) adjust(cfg);
    EXPECT_TRUE(saveConfig(cfg));
    app = NewApp();
    app->startup(shell);
  }

  // Calls a bound method through the bridge table, as the pages do.
  Result<nlohmann::ordered_json> call(std::string_view method, json args = json::array()) {
    return callBridge(*app, method, args);
  }
  // A new session in the project folder, shown; its id.
  std::string openProject() {
    shell->folderChoice = project.path().string();
    auto reply = call("PickFolder");
    EXPECT_TRUE(reply) << (reply ? "" : reply.error().text());
    return reply ? (*reply)["sessionId"].get<std::string>() : "";
  }
  // Waits for the session's `nth` "done" event and returns its payload.
  nlohmann::ordered_json waitDone(const std::string& sid, size_t nth = 1,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto e = shell->waitFor("done", [&](const SentEvent& s) { return s.payload["sid"] == sid; }, timeout, nth);
    EXPECT_TRUE(e.has_value()) << "no done event for " << sid;
    return e ? e->payload : nlohmann::ordered_json();
  }
};

}  // namespace varnix::testing
