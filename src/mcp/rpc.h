#pragma once
// JSON-RPC over an MCP transport: requests matched to their answers,
// progress passed to the caller, a stopped request cancelled at the server,
// and the server's own requests answered.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "mcp/transport.h"

namespace varnix {

// A JSON-RPC error answer, as the payload of the request's Error.
struct McpRpcError {
  int64_t code = 0;
  std::string message;
};

// The payload of an error because the connection is gone.
struct McpConnectionLost {};

struct McpProgress {
  double progress = 0;
  std::optional<double> total;
  std::string message;
};

class McpRpc {
 public:
  using ProgressFunc = std::function<void(const McpProgress&)>;
  // Notifications the server sends on its own (method, params).
  using NoticeFunc = std::function<void(const std::string& method, const json& params)>;

  McpRpc(std::unique_ptr<McpTransport> transport, NoticeFunc onNotice);
  ~McpRpc();
  McpRpc(const McpRpc&) = delete;
  McpRpc& operator=(const McpRpc&) = delete;

  Status open();
  // Sends the request and waits for its answer, its "result". When `ctx`
  // ends first, the server is told with notifications/cancelled. With
  // `progress`, the request carries a progress token and every progress
  // notification for it is passed on (from the transport's thread).
  Result<json> request(const std::string& method, json params, const Context& ctx, ProgressFunc progress = nullptr);
  Status notify(const std::string& method, json params, const Context& ctx);
  void close();

  // False once the connection is gone.
  bool alive() const;
  // Why it went, with the server's last words; "" while it lives.
  std::string lostReason() const;
  std::string diagnostics() const { return transport_->diagnostics(); }

 private:
  struct Pending {
    std::optional<json> answer;
    ProgressFunc progress;
  };
  void onMessage(json msg);
  void onClosed(const std::string& reason);
  void answerServerRequest(const json& msg);
  void tellCancelled(const std::string& method, int64_t id, const Error& why);
  Error lostError() const;

  std::unique_ptr<McpTransport> transport_;
  NoticeFunc onNotice_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  int64_t nextId_ = 1;
  std::map<int64_t, std::shared_ptr<Pending>> pending_;
  bool lost_ = false;
  std::string lostReason_;
};

}  // namespace varnix
