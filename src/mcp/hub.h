#pragma once
// The MCP servers of every open folder: started together when a session
// needs them, their tools offered under names the model servers accept,
// calls routed to the server behind a name, all ended with the program.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/message.h"
#include "mcp/server_link.h"

namespace varnix {

struct McpOfferedTool {
  // "mcp_<server>_<tool>", unique in its folder.
  std::string name;
  std::string server;
  std::string tool;
  bool readOnly = false;
  ToolDef def;
};

struct McpServerView {
  McpServerConfig config;
  McpLinkStatus status;
};

class McpHub {
 public:
  // `changed` runs on some thread when a server's state or tools changed
  // (the folder is named); it must not wait.
  McpHub(std::string clientVersion, std::function<void(const std::string& folder)> changed);
  ~McpHub();
  McpHub(const McpHub&) = delete;
  McpHub& operator=(const McpHub&) = delete;

  // Makes `servers` the set of `folder`: servers no longer listed or changed
  // end, enabled ones not yet connected start, all at once, each within its
  // limit, connected ones that said their tools changed list them again. A
  // server that fails keeps its error and offers no tools.
  void ensure(const std::string& folder, const std::vector<McpServerConfig>& servers, const Context& ctx);
  std::vector<McpOfferedTool> tools(const std::string& folder) const;
  std::optional<McpOfferedTool> tool(const std::string& folder, const std::string& name) const;
  Result<McpCallResult> call(const std::string& folder, const std::string& name, const json& arguments,
                             const Context& ctx, McpRpc::ProgressFunc progress = nullptr);
  std::vector<McpServerView> servers(const std::string& folder) const;
  // Ends the server and starts it afresh (the once-only restart counts anew).
  Status reconnect(const std::string& folder, const std::string& server, const Context& ctx);
  void stopFolder(const std::string& folder);
  void stopAll();

  // How long a server has to start and answer; for tests.
  void setStartLimit(std::chrono::milliseconds limit) { startLimit_ = limit; }

 private:
  struct Entry {
    McpServerConfig config;
    std::shared_ptr<McpServerLink> link;
  };
  std::shared_ptr<McpServerLink> makeLink(const std::string& folder, const McpServerConfig& config);
  std::shared_ptr<McpServerLink> linkOf(const std::string& folder, const std::string& server) const;

  std::string clientVersion_;
  std::function<void(const std::string&)> changed_;
  std::chrono::milliseconds startLimit_{10000};

  mutable std::mutex mu_;
  std::map<std::string, std::vector<Entry>> folders_;
};

// The definition the model reads: the server's schema, its description
// with the server named.
ToolDef mcpToolDef(const std::string& name, const std::string& server, const McpTool& tool);

}  // namespace varnix
