#pragma once
// The built-in tools the model may call: their definitions, labels and the
// fixed sets the toolbox filters them by.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/message.h"
#include "catalog/shell_name.h"

namespace varnix {

// The 26 built-in definitions in catalogue order, built afresh on every call.
// `shell` is the name of the shell that runs commands ("PowerShell" or
// "bash"); the command tools' descriptions name it.
std::vector<ToolDef> allDefs(std::string_view shell = defaultShellName());

// The definition of a built-in tool, or nullptr.
const ToolDef* findDef(const std::vector<ToolDef>& defs, std::string_view name);

// True for the name of a built-in tool.
bool isBuiltinTool(std::string_view name);

// The label the window shows for each built-in tool.
const std::map<std::string, std::string>& toolLabels();
// The label for any tool name: a built-in's label, "Plugin " + name for
// "plugin_" + name, "MCP " + server and tool for an MCP server's tool, any
// other name unchanged.
std::string toolLabel(std::string_view name);

inline constexpr std::string_view kPluginPrefix = "plugin_";
// Tools of the connected MCP servers: "mcp_<server>_<tool>".
inline constexpr std::string_view kMcpPrefix = "mcp_";
// A tool beside the built-in ones: a plugin's or an MCP server's.
inline bool isAddedTool(std::string_view name) { return name.starts_with(kPluginPrefix) || name.starts_with(kMcpPrefix); }

// Tools refused in plan mode.
const std::set<std::string>& changingTools();
// The tools of the plain chat area.
const std::set<std::string>& chatTools();
// The tools of the explorer.
const std::set<std::string>& scoutTools();
// The loadable groups and their tools (each list in catalogue order).
const std::map<std::string, std::vector<std::string>>& toolGroups();

}  // namespace varnix
