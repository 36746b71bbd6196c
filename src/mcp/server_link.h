#pragma once
// One configured MCP server over its life: started when first needed, given
// 10 s to start and answer, restarted once when it dies, ended on stop.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mcp/client.h"
#include "mcp/server_config.h"

namespace varnix {

enum class McpState { Stopped, Starting, Connected, Failed };

struct McpLinkStatus {
  McpState state = McpState::Stopped;
  // Why it failed, the server's last words included.
  std::string error;
  std::vector<McpTool> tools;
  McpServerInfo server;
};

struct McpLinkOptions {
  // Where a program server runs; "" keeps the current folder.
  std::string folder;
  std::string clientVersion;
  std::chrono::milliseconds startLimit{10000};
  // Runs on some thread whenever the state or the tools changed; must not wait.
  std::function<void()> changed;
};

class McpServerLink {
 public:
  McpServerLink(McpServerConfig config, McpLinkOptions options);
  ~McpServerLink();
  McpServerLink(const McpServerLink&) = delete;
  McpServerLink& operator=(const McpServerLink&) = delete;

  // Connects and lists the tools unless connected already. Fails (and the
  // state says why) when the server does not start or answer in time, or
  // when it died after its one restart.
  Status start(const Context& ctx);
  // Lists the tools again when the server said they changed.
  Status refresh(const Context& ctx);
  // A call of one of the server's tools. A server found dead is restarted
  // once in the link's life (by this or by start); one that dies during the
  // call gives an error.
  Result<McpCallResult> call(const std::string& tool, const json& arguments, const Context& ctx,
                             McpRpc::ProgressFunc progress = nullptr);
  void stop();

  McpLinkStatus status() const;
  const McpServerConfig& config() const { return config_; }

 private:
  Status connectLocked(const Context& ctx, std::unique_lock<std::mutex>& lock);
  void setFailed(std::string error);
  void notifyChanged() const;

  McpServerConfig config_;
  McpLinkOptions options_;

  // Held across a start, so that two callers start the server only once.
  std::mutex startMu_;
  mutable std::mutex mu_;
  std::shared_ptr<McpClient> client_;
  McpLinkStatus status_;
  bool toolsStale_ = false;
  int restarts_ = 0;
};

}  // namespace varnix
