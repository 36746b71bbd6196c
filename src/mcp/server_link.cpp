/*
 * Runs one configured MCP server for its link's lifetime. It picks an HTTP or stdio transport by
 * the config, wraps it in an McpClient, then connects and lists tools within startLimit. Results
 * go into status_ under mu_. startMu_ makes start and stop run one at a time, so concurrent
 * callers start the server once, and status() never waits for a start. Each change of state ends
 * in notifyChanged, outside mu_. restarts_ allows one restart of a dead client, and after that the
 * link refuses to start it and drops its tools.
 */
#include "mcp/server_link.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "mcp/http_transport.h"
#include "mcp/stdio_transport.h"

namespace varnix {

namespace {

// The stderr tail is appended under a heading only when the server wrote something.
std::string withServerWords(std::string text, const std::string& said) {
  if (!said.empty()) text += "\nFehlerausgabe des Servers:\n" + said;
  return text;
}

}  // namespace

McpServerLink::McpServerLink(McpServerConfig config, McpLinkOptions options)
    : config_(std::move(config)), options_(std::move(options)) {}

// Stopping here ends the server's connection or process together with the link.
McpServerLink::~McpServerLink() { stop(); }

void McpServerLink::notifyChanged() const {
  if (options_.changed) options_.changed();
}

// mu_ is released before notifyChanged, so a callback that reads status() does not block on the
// non-recursive mutex.
void McpServerLink::setFailed(std::string error) {
  {
    std::lock_guard lock(mu_);
    status_.state = McpState::Failed;
    status_.error = std::move(error);
    // A server that died keeps offering its tools while the one restart is
    // still to come: the next call starts it again.
    if (!client_ || restarts_ >= 1) status_.tools.clear();
  }
  notifyChanged();
}

Status McpServerLink::start(const Context& ctx) {
  // Held through the whole connect. A second caller waits here, then finds Connected below and
  // returns.
  std::unique_lock starting(startMu_);
  {
    std::lock_guard lock(mu_);
    if (client_ && client_->alive() && status_.state == McpState::Connected) return {};
    // A server that died is started again once in the link's life.
    if (client_) {
      if (restarts_ >= 1) {
        return fail(withServerWords("Der MCP-Server " + quoteText(config_.Name) +
                                        " ist beendet und wird nicht noch einmal gestartet: " + client_->lostReason(),
                                    client_->diagnostics()));
      }
      ++restarts_;
    }
  }
  return connectLocked(ctx, starting);
}

Status McpServerLink::connectLocked(const Context& ctx, std::unique_lock<std::mutex>&) {
  std::shared_ptr<McpClient> old;
  {
    std::lock_guard lock(mu_);
    // close() waits for the transport's threads, and the tools-changed callback of those threads
    // locks mu_. So the old client is closed only after mu_ is released.
    old = std::move(client_);
    status_ = McpLinkStatus{};
    status_.state = McpState::Starting;
    toolsStale_ = false;
  }
  if (old) old->close();
  notifyChanged();

  std::unique_ptr<McpTransport> transport;
  if (config_.isHttp()) {
    transport = std::make_unique<HttpTransport>(config_);
  } else {
    transport = std::make_unique<StdioTransport>(config_, options_.folder);
  }
  auto client = std::make_shared<McpClient>(std::move(transport), options_.clientVersion, [this] {
    {
      std::lock_guard lock(mu_);
      toolsStale_ = true;
    }
    notifyChanged();
  });
  // One deadline covers both the connect and the tool list, so with 10000 ms the two together get
  // 10 s.
  const Context limit = ctx.withTimeout(options_.startLimit);
  Result<std::vector<McpTool>> tools = [&]() -> Result<std::vector<McpTool>> {
    if (auto connected = client->connect(limit); !connected) return fail(connected.error());
    return client->listTools(limit);
  }();
  if (!tools) {
    // The caller's own context ended, so its error is reported instead of a start failure.
    if (auto e = ctx.err()) {
      client->close();
      setFailed(e->text());
      return fail(*e);
    }
    // Whole seconds by integer division: 10000 ms reads "10 s" and 1500 ms reads "1 s".
    std::string text = limit.done() ? fmt::format("Der MCP-Server {} hat nicht innerhalb von {} s geantwortet",
                                                  quoteText(config_.Name), options_.startLimit.count() / 1000)
                                    : "Der MCP-Server " + quoteText(config_.Name) + " startet nicht: " + tools.error().text();
    // A lost connection's text carries the server's words already.
    if (!tools.error().payload<McpConnectionLost>()) text = withServerWords(text, client->diagnostics());
    // client_ is still empty after the move above, so setFailed also clears the tools.
    client->close();
    setFailed(text);
    return fail(text);
  }
  {
    std::lock_guard lock(mu_);
    client_ = client;
    status_ = McpLinkStatus{};
    status_.state = McpState::Connected;
    status_.tools = std::move(*tools);
    status_.server = client->server();
  }
  notifyChanged();
  return {};
}

Status McpServerLink::refresh(const Context& ctx) {
  std::shared_ptr<McpClient> client;
  {
    std::lock_guard lock(mu_);
    // The flag is cleared before listing, so a change notice that arrives during the list sets it
    // again. A failed list is not retried until the next notice.
    if (!toolsStale_ || !client_) return {};
    toolsStale_ = false;
    client = client_;
  }
  auto tools = client->listTools(ctx.withTimeout(options_.startLimit));
  if (!tools) return fail(tools.error());
  {
    std::lock_guard lock(mu_);
    // If a restart replaced the client meanwhile, its newer tool list is kept.
    if (client_ == client) status_.tools = std::move(*tools);
  }
  notifyChanged();
  return {};
}

Result<McpCallResult> McpServerLink::call(const std::string& tool, const json& arguments, const Context& ctx,
                                          McpRpc::ProgressFunc progress) {
  std::shared_ptr<McpClient> client;
  {
    std::lock_guard lock(mu_);
    client = client_;
  }
  // Starting here may use up the one restart, just as start() from outside does.
  if (!client || !client->alive()) {
    if (auto started = start(ctx); !started) return fail(started.error());
    std::lock_guard lock(mu_);
    client = client_;
  }
  auto result = client->callTool(tool, arguments, ctx, std::move(progress));
  // A loss after the caller gave up is returned unchanged. Otherwise the link turns Failed but
  // keeps its tools while the restart is still unused.
  if (!result && result.error().payload<McpConnectionLost>() && !ctx.done()) {
    const std::string text = "Der MCP-Server " + quoteText(config_.Name) + " wurde während des Aufrufs beendet: " +
                             result.error().text();
    setFailed(text);
    return fail(text);
  }
  return result;
}

void McpServerLink::stop() {
  std::unique_lock starting(startMu_);
  std::shared_ptr<McpClient> client;
  {
    std::lock_guard lock(mu_);
    client = std::move(client_);
    // A second stop, such as the destructor after an explicit stop, closes nothing and notifies no
    // one.
    if (status_.state == McpState::Stopped) return;
    status_ = McpLinkStatus{};
  }
  if (client) client->close();
  notifyChanged();
}

McpLinkStatus McpServerLink::status() const {
  std::lock_guard lock(mu_);
  McpLinkStatus s = status_;
  // A client can die before anyone calls setFailed, so the copy reports Failed at once, with the
  // server's words added.
  if (s.state == McpState::Connected && client_ && !client_->alive()) {
    s.state = McpState::Failed;
    s.error = withServerWords(client_->lostReason(), client_->diagnostics());
    if (restarts_ >= 1) s.tools.clear();
  }
  return s;
}

}  // namespace varnix
