#pragma once
// The browser front end's loopback server: the pages, the calls into the
// backend, the event stream and the shell's own small calls, all behind the
// access guard.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "shell/pages/page_source.h"

namespace varnix {

class BrowserShell;

struct BrowserServerOptions {
  // 0 takes a free port.
  int port = 0;
  // The token of the program this one replaces after an update; empty makes a new one.
  std::string token;
  // How long a taken port is tried again: the program this one replaces may still hold it.
  std::chrono::milliseconds portWait{0};
  PageSource pages;
  // The settings' language, handed to the page with the page.
  std::function<std::string()> language;
  // A call's body may not be larger (pictures travel inside calls).
  size_t maxBody = 64 * 1024 * 1024;
};

class BrowserServer {
 public:
  // One bound method by name with the page's arguments.
  using Caller = std::function<Result<nlohmann::ordered_json>(std::string_view method, const json& args)>;
  // A page asked to close the program; true keeps it open.
  using CloseAsk = std::function<bool()>;

  BrowserServer(BrowserServerOptions options, BrowserShell& shell, Caller call, CloseAsk close);
  // Stops the server.
  ~BrowserServer();
  BrowserServer(const BrowserServer&) = delete;
  BrowserServer& operator=(const BrowserServer&) = delete;

  // Binds 127.0.0.1 and serves on threads of its own.
  Status start();
  // Waits for the requests in flight; the shell must have ended its dialogs
  // and streams before.
  void stop();

  int port() const;
  const std::string& token() const;
  // The address for scripts and the user: "http://127.0.0.1:<port>/?token=<token>".
  std::string address() const;
  // An address that opens the pages once: "http://127.0.0.1:<port>/launch?code=<code>",
  // for handing to other programs instead of the token.
  std::string launchAddress();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnix
