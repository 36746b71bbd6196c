#pragma once
// Where MCP servers come from: the user's list in the settings, and a
// project's own lists in ".varnix/mcp.json" and ".mcp.json".
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace varnix {

enum class McpOrigin {
  Settings,
  // Named by the project's files: it runs the project's code, so it starts
  // only after the user agreed for this folder.
  Project,
};

struct McpServerConfig {
  std::string Name;
  // The standard input/output form: a program, its arguments, environment.
  std::string Command;
  std::vector<std::string> Args;
  std::map<std::string, std::string> Env;
  // The HTTP form: the endpoint's address and headers sent with every request.
  std::string Url;
  std::map<std::string, std::string> Headers;
  bool Enabled = true;
  McpOrigin Origin = McpOrigin::Settings;

  bool isHttp() const { return !Url.empty(); }
  bool operator==(const McpServerConfig&) const = default;
};

// The settings' list: [{"Name", "Command", "Args", "Env", "Url", "Headers",
// "Enabled"}]. Fails naming the entry that is malformed.
Result<std::vector<McpServerConfig>> serversFromSettings(const json& list);
json serversToSettings(const std::vector<McpServerConfig>& servers);

// The common file form {"mcpServers": {name: {command, args, env} | {url,
// headers}}}; entries in a name's order. `type` "stdio", "http" and
// "streamable-http" are understood; an entry of another type fails.
Result<std::vector<McpServerConfig>> serversFromFile(const json& file, McpOrigin origin);

struct ProjectServers {
  std::vector<McpServerConfig> servers;
  // A file that was there but could not be read, with the reason.
  std::vector<std::string> problems;
};
// ".varnix/mcp.json" and ".mcp.json" below `root`, the first winning where
// both name a server. Missing files are no problem.
ProjectServers readProjectServers(const std::filesystem::path& root);

}  // namespace varnix
