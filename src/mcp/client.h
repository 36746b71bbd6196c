#pragma once
// One connection to an MCP server: the handshake with version negotiation,
// the server's tools page by page, and tool calls with progress and
// cancellation.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "mcp/rpc.h"
#include "mcp/transport.h"

namespace varnix {

// The revision we speak, and the older ones we still accept from a server.
inline constexpr std::string_view kMcpProtocolVersion = "2025-11-25";
bool mcpVersionSupported(std::string_view version);

struct McpServerInfo {
  std::string name;
  std::string version;
  std::string protocolVersion;
  std::string instructions;
  bool toolsChange = false;  // sends notifications/tools/list_changed
};

struct McpTool {
  std::string name;
  std::string title;
  std::string description;
  json inputSchema = json::object();
  // Said by the server, not proven: it only decides how much to ask.
  bool readOnly = false;
};

struct McpPicture {
  std::string mimeType;
  std::string base64;
};

struct McpCallResult {
  // The text parts, and a note for each part that is neither text nor picture.
  std::string text;
  std::optional<json> structured;
  std::vector<McpPicture> pictures;
  // The tool itself reports a failure (the call went through).
  bool isError = false;
};

// The tool's answer in our form.
McpCallResult callResultFromJson(const json& result);
// One listed tool; nothing for an entry without a name.
std::optional<McpTool> toolFromJson(const json& tool);

class McpClient {
 public:
  // `onToolsChanged` runs on the transport's thread when the server says its
  // tools changed; it must not wait for the server.
  McpClient(std::unique_ptr<McpTransport> transport, std::string clientVersion, std::function<void()> onToolsChanged);
  ~McpClient();

  // Opens the transport and shakes hands; fails when the server answers
  // with a revision we do not speak.
  Status connect(const Context& ctx);
  // Every tool, following the pages; tools that can only run as tasks are left out.
  Result<std::vector<McpTool>> listTools(const Context& ctx);
  Result<McpCallResult> callTool(const std::string& name, const json& arguments, const Context& ctx,
                                 McpRpc::ProgressFunc progress = nullptr);
  void close();

  const McpServerInfo& server() const { return info_; }
  bool alive() const { return rpc_.alive(); }
  std::string lostReason() const { return rpc_.lostReason(); }
  std::string diagnostics() const { return rpc_.diagnostics(); }

 private:
  std::string clientVersion_;
  std::function<void()> onToolsChanged_;
  McpRpc rpc_;
  McpServerInfo info_;
};

}  // namespace varnix
