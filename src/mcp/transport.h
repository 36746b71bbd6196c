#pragma once
// How JSON-RPC messages travel to an MCP server and back: over a started
// program's standard input and output, or over HTTP.
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace varnix {

struct McpTransportEvents {
  // Every message the server sends, in order, from the transport's own thread.
  std::function<void(json)> message;
  // Once, when the connection is gone for good (the program ended, the
  // session was refused); `reason` in German.
  std::function<void(const std::string& reason)> closed;
};

class McpTransport {
 public:
  virtual ~McpTransport() = default;

  // Opens the connection; the events start flowing.
  virtual Status open(McpTransportEvents events) = 0;
  // Sends one message. The answer to a request arrives as a message.
  virtual Status send(const json& message, const Context& ctx) = 0;
  // The answer to request `id` is no longer awaited (it was cancelled).
  virtual void abandon(const json& id) = 0;
  // Ends the connection and waits for the transport's threads; no event
  // comes after it returns.
  virtual void close() = 0;
  // What the server said about itself on the side (the end of its standard
  // error), for error texts; "" when there is nothing.
  virtual std::string diagnostics() const = 0;
};

}  // namespace varnix
