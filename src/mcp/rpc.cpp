#include "mcp/rpc.h"

#include <fmt/format.h>

#include "base/log.h"

namespace varnix {

namespace {

// The id of an answer as ours: we only ever send whole numbers, but a server
// may echo them back as strings.
std::optional<int64_t> ownId(const json& id) {
  if (id.is_number_integer()) return id.get<int64_t>();
  if (id.is_string()) {
    try {
      size_t used = 0;
      const std::string s = id.get<std::string>();
      const int64_t n = std::stoll(s, &used);
      if (used == s.size()) return n;
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

Error rpcError(const json& error) {
  McpRpcError e;
  if (auto code = memberInt(error, "code")) e.code = *code;
  if (auto m = memberString(error, "message")) e.message = *m;
  std::string text = "Der Server meldet einen Fehler";
  if (!e.message.empty()) text += ": " + e.message;
  return Error(text).withPayload(e);
}

}  // namespace

McpRpc::McpRpc(std::unique_ptr<McpTransport> transport, NoticeFunc onNotice)
    : transport_(std::move(transport)), onNotice_(std::move(onNotice)) {}

McpRpc::~McpRpc() { close(); }

Status McpRpc::open() {
  return transport_->open(McpTransportEvents{
      .message = [this](json msg) { onMessage(std::move(msg)); },
      .closed = [this](const std::string& reason) { onClosed(reason); },
  });
}

void McpRpc::close() {
  transport_->close();
  onClosed("Die Verbindung wurde beendet");
}

bool McpRpc::alive() const {
  std::lock_guard lock(mu_);
  return !lost_;
}

std::string McpRpc::lostReason() const {
  std::lock_guard lock(mu_);
  return lostReason_;
}

Error McpRpc::lostError() const {
  std::string text;
  {
    std::lock_guard lock(mu_);
    text = lostReason_;
  }
  const std::string said = transport_->diagnostics();
  if (!said.empty()) text += "\nFehlerausgabe des Servers:\n" + said;
  return Error(text).withPayload(McpConnectionLost{});
}

void McpRpc::onClosed(const std::string& reason) {
  {
    std::lock_guard lock(mu_);
    if (lost_) return;
    lost_ = true;
    lostReason_ = reason;
  }
  cv_.notify_all();
}

Result<json> McpRpc::request(const std::string& method, json params, const Context& ctx, ProgressFunc progress) {
  auto pending = std::make_shared<Pending>();
  pending->progress = std::move(progress);
  int64_t id = 0;
  {
    std::lock_guard lock(mu_);
    if (lost_) return fail(lostError());
    id = nextId_++;
    pending_[id] = pending;
  }
  if (!params.is_object()) params = json::object();
  if (pending->progress) params["_meta"]["progressToken"] = id;
  const json msg = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};

  auto forget = [&] {
    std::lock_guard lock(mu_);
    pending_.erase(id);
  };
  if (auto sent = transport_->send(msg, ctx); !sent) {
    forget();
    if (auto e = ctx.err()) {
      // The request may have reached the server before the stop (an HTTP
      // server answering with JSON holds the whole answer back until done).
      tellCancelled(method, id, *e);
      return fail(*e);
    }
    if (!alive()) return fail(lostError());
    return fail(sent.error());
  }

  {
    // Set before the lock is taken: an ended context runs the hook at once,
    // and the hook takes the lock. The lock goes before the hook does.
    CancelHook wake(ctx, [this] {
      std::lock_guard l(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return pending->answer.has_value() || lost_ || ctx.done(); });
  }
  std::unique_lock lock(mu_);
  pending_.erase(id);
  if (pending->answer) {
    const json answer = std::move(*pending->answer);
    lock.unlock();
    if (const auto err = answer.find("error"); err != answer.end() && err->is_object()) return fail(rpcError(*err));
    const auto result = answer.find("result");
    if (result == answer.end()) return fail("Der Server antwortete ohne Ergebnis");
    return *result;
  }
  const bool lost = lost_;
  lock.unlock();
  if (lost) return fail(lostError());
  // Stopped or out of time: the server may stop its work; its late answer is dropped.
  const Error stopped = *ctx.err();
  tellCancelled(method, id, stopped);
  transport_->abandon(id);
  return fail(stopped);
}

void McpRpc::tellCancelled(const std::string& method, int64_t id, const Error& why) {
  // The handshake is never cancelled: the connection is dropped instead.
  if (method == "initialize") return;
  const Context quick = Context::background().withTimeout(std::chrono::seconds(1));
  const char* reason = why.is(ErrorKind::Cancelled) ? "cancelled" : "timeout";
  if (auto sent = notify("notifications/cancelled", {{"requestId", id}, {"reason", reason}}, quick); !sent) {
    logError(LogLevel::Debug, "MCP: Abbruch nicht gesendet", sent.error());
  }
}

Status McpRpc::notify(const std::string& method, json params, const Context& ctx) {
  json msg = {{"jsonrpc", "2.0"}, {"method", method}};
  if (!params.is_null()) msg["params"] = std::move(params);
  return transport_->send(msg, ctx);
}

void McpRpc::onMessage(json msg) {
  const auto method = msg.find("method");
  const auto id = msg.find("id");
  if (method != msg.end() && method->is_string()) {
    if (id != msg.end() && !id->is_null()) {
      answerServerRequest(msg);
      return;
    }
    const std::string name = method->get<std::string>();
    const json params = msg.contains("params") && msg["params"].is_object() ? msg["params"] : json::object();
    if (name == "notifications/progress") {
      const auto token = ownId(params.value("progressToken", json()));
      McpProgress p;
      if (params.contains("progress") && params["progress"].is_number()) p.progress = params["progress"].get<double>();
      if (params.contains("total") && params["total"].is_number()) p.total = params["total"].get<double>();
      if (auto m = memberString(params, "message")) p.message = *m;
      ProgressFunc to;
      {
        std::lock_guard lock(mu_);
        if (token) {
          if (auto it = pending_.find(*token); it != pending_.end()) to = it->second->progress;
        }
      }
      if (to) to(p);
      return;
    }
    if (onNotice_) onNotice_(name, params);
    return;
  }
  if (id == msg.end()) return;
  const auto own = ownId(*id);
  if (!own) return;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(*own);
    // An answer to nothing we wait for (a cancelled request's) is dropped.
    if (it == pending_.end()) return;
    it->second->answer = std::move(msg);
  }
  cv_.notify_all();
}

void McpRpc::answerServerRequest(const json& msg) {
  json answer = {{"jsonrpc", "2.0"}, {"id", msg["id"]}};
  // We offer no capability that lets a server ask us anything but whether we live.
  if (msg["method"] == "ping") {
    answer["result"] = json::object();
  } else {
    answer["error"] = {{"code", -32601}, {"message", "Method not found"}};
  }
  const Context quick = Context::background().withTimeout(std::chrono::seconds(5));
  if (auto sent = transport_->send(answer, quick); !sent) {
    logError(LogLevel::Debug, "MCP: Antwort an den Server nicht gesendet", sent.error());
  }
}

}  // namespace varnix
