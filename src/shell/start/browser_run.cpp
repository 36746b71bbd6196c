#include "shell/start/browser_run.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "app/app.h"
#include "app/bridge.h"
#include "platform/open_external.h"
#include "shell/browser/browser_server.h"
#include "shell/browser/browser_shell.h"
#include "shell/start/start_folder.h"
#include "shell/terminal/interrupt.h"

namespace varnix {

namespace {

constexpr const char* kTokenVariable = "VARNIX_BROWSER_TOKEN";
constexpr std::chrono::milliseconds kPortWait{20000};

// The one moment the program ends, whoever asks first.
class EndSignal {
 public:
  void request() {
    {
      std::lock_guard lock(mu_);
      ended_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ended_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
};

}  // namespace

int runBrowser(const StartOptions& options) {
  // The program this one replaces after an update hands over its page's
  // token; taken before any thread starts, and gone from the environment.
  std::string handed;
  if (const char* value = std::getenv(kTokenVariable)) handed = value;
  ::unsetenv(kTokenVariable);
  EndSignal end;
  std::unique_ptr<App> app = NewApp();
  auto shell = std::make_shared<BrowserShell>([&end] { end.request(); });

  BrowserServerOptions serverOptions;
  serverOptions.port = options.port;
  if (!handed.empty()) {
    serverOptions.token = handed;
    serverOptions.portWait = kPortWait;
  }
  if (!options.pages.empty()) serverOptions.pages = PageSource(options.pages);
  serverOptions.language = [&app] { return app->language(); };
  BrowserServer server(
      std::move(serverOptions), *shell,
      [&app](std::string_view method, const json& args) { return callBridge(*app, method, args); },
      [&app, &end] {
        if (app->beforeClose()) return true;
        end.request();
        return false;
      });
  if (auto started = server.start(); !started) {
    std::fprintf(stderr, "varnix: %s\n", started.error().text().c_str());
    return 1;
  }
  std::printf("%s\n", server.address().c_str());
  std::fflush(stdout);

  InterruptWatch watch([&end](int count) {
    // A second Ctrl-C does not wait for the shutdown.
    if (count >= 2) std::_Exit(130);
    end.request();
  });
  // After an update the open page reconnects: same port, same token, no second tab.
  StartOptions again = options;
  again.browser = true;
  again.port = server.port();
  again.noOpen = true;
  app->setRestart({startArguments(again), {{kTokenVariable, server.token()}}});
  app->startup(shell);
  if (!options.folder.empty()) openStartFolder(*app, [&shell](std::string f) { shell->answerNextFolder(std::move(f)); }, options.folder);
  if (!options.noOpen) {
    // Not the address with the token: the opener's and the browser's command
    // lines are readable by every local user.
    if (auto opened = openWebAddress(server.launchAddress()); !opened) {
      std::fprintf(stderr, "varnix: %s Bitte die Adresse oben im Browser öffnen.\n", opened.error().text().c_str());
    }
  }

  end.wait();
  app->shutdown();
  shell->end();
  server.stop();
  app.reset();
  return 0;
}

}  // namespace varnix
