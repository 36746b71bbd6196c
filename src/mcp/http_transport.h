#pragma once
// An MCP server behind an HTTP endpoint (the streamable HTTP transport): each
// message a POST, answered with JSON or with a stream of server-sent events;
// the server's session id sent back with every request; a stream that breaks
// off before its answer resumed with GET and Last-Event-ID after the wait the
// server asked for; a GET stream for what the server sends on its own; the
// session ended with DELETE.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mcp/server_config.h"
#include "mcp/transport.h"
#include "model/http_client.h"

namespace varnix {

class HttpTransport : public McpTransport {
 public:
  explicit HttpTransport(McpServerConfig config);
  ~HttpTransport() override;

  Status open(McpTransportEvents events) override;
  Status send(const json& message, const Context& ctx) override;
  void abandon(const json& id) override;
  void close() override;
  std::string diagnostics() const override { return ""; }

 private:
  struct Stream;
  HttpRequest baseRequest(const std::string& method) const;
  void deliver(json msg, Stream* stream);
  void noteHeaders(const HttpResponse& resp);
  void startThread(std::function<void()> fn);
  // Reads one response's events; true when it ended with its answer (or the
  // stream was cut short here).
  void readEvents(HttpResponse& resp, Stream& stream);
  void followRequest(HttpResponse resp, std::shared_ptr<Stream> stream);
  void listen();

  McpServerConfig config_;
  HttpClient http_;
  McpTransportEvents events_;
  Context life_ = Context().withCancel();

  mutable std::mutex mu_;
  std::string sessionId_;
  std::string protocolVersion_;
  json initializeId_;
  bool listenWanted_ = false;
  bool listening_ = false;
  bool closed_ = false;
  std::map<std::string, std::shared_ptr<Stream>> streams_;  // by request id as JSON text
  std::vector<std::thread> threads_;
};

}  // namespace varnix
