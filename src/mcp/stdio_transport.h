#pragma once
// An MCP server as a program of ours: one JSON message per line on its
// standard input and output, its standard error kept as a short tail for
// error texts. The program runs in a process group of its own, and closing
// ends all it started.
#include <memory>
#include <mutex>
#include <thread>
#include <string>

#include "mcp/server_config.h"
#include "mcp/transport.h"
#include "platform/process.h"

namespace varnix {

class StdioTransport : public McpTransport {
 public:
  // `folder`: where the program runs (the project, or "" for the current one).
  StdioTransport(McpServerConfig config, std::string folder);
  ~StdioTransport() override;

  Status open(McpTransportEvents events) override;
  Status send(const json& message, const Context& ctx) override;
  void abandon(const json&) override {}
  void close() override;
  std::string diagnostics() const override;

  // The process group's id while it runs, for tests and diagnostics; -1 before.
  long groupId() const;

  // How much of the standard error is kept.
  static constexpr size_t kTailLimit = 2048;

 private:
  void onOutput(std::string_view bytes);
  void onErrors(std::string_view bytes);
  void waitForEnd();

  McpServerConfig config_;
  std::string folder_;
  McpTransportEvents events_;
  std::shared_ptr<ProcGroup> group_;
  std::thread waiter_;
  std::string pending_;  // output after the last line break; reader thread only

  mutable std::mutex mu_;
  std::string tail_;
  bool closing_ = false;
};

}  // namespace varnix
