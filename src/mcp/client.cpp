#include "mcp/client.h"

#include <array>
#include <set>

#include "base/quote.h"

namespace varnix {

namespace {

constexpr std::array<std::string_view, 4> kAccepted = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
// A server that pages forever is not followed forever.
constexpr int kPageLimit = 100;

std::string partNote(const json& part) {
  const std::string type = part.value("type", "");
  if (type == "resource_link") {
    return "[Verweis: " + part.value("uri", "") + (part.contains("name") ? " (" + part.value("name", "") + ")" : "") + "]";
  }
  if (type == "resource") {
    const json res = part.value("resource", json::object());
    if (auto text = memberString(res, "text")) return *text;
    return "[Eingebettete Datei: " + res.value("uri", "") + ", " + res.value("mimeType", "Binärdaten") + "]";
  }
  if (type == "audio") return "[Audio: " + part.value("mimeType", "") + "]";
  return "[Inhalt der Art " + quoteText(type) + "]";
}

}  // namespace

bool mcpVersionSupported(std::string_view version) {
  for (std::string_view v : kAccepted) {
    if (v == version) return true;
  }
  return false;
}

McpCallResult callResultFromJson(const json& result) {
  McpCallResult out;
  if (!result.is_object()) return out;
  out.isError = result.value("isError", false);
  if (const json* s = findMember(result, "structuredContent"); s && !s->is_null()) out.structured = *s;
  const json content = result.value("content", json::array());
  if (content.is_array()) {
    for (const json& part : content) {
      if (!part.is_object()) continue;
      const std::string type = part.value("type", "");
      if (type == "image" && part.contains("data")) {
        out.pictures.push_back({part.value("mimeType", ""), part.value("data", "")});
        continue;
      }
      const std::string piece = type == "text" ? part.value("text", "") : partNote(part);
      if (!out.text.empty()) out.text.push_back('\n');
      out.text += piece;
    }
  }
  // Structured answers repeat themselves as text for older clients; when
  // one does not, its JSON is the text.
  if (out.text.empty() && out.structured) out.text = out.structured->dump(2, ' ', false, json::error_handler_t::replace);
  return out;
}

std::optional<McpTool> toolFromJson(const json& tool) {
  if (!tool.is_object()) return std::nullopt;
  auto name = memberString(tool, "name");
  if (!name || name->empty()) return std::nullopt;
  McpTool t;
  t.name = *name;
  t.title = tool.value("title", "");
  t.description = tool.value("description", "");
  if (const json* schema = findMember(tool, "inputSchema"); schema && schema->is_object()) t.inputSchema = *schema;
  if (!t.inputSchema.contains("type")) t.inputSchema["type"] = "object";
  if (const json* a = findMember(tool, "annotations"); a && a->is_object()) {
    t.readOnly = a->value("readOnlyHint", false);
    if (t.title.empty()) t.title = a->value("title", "");
  }
  return t;
}

McpClient::McpClient(std::unique_ptr<McpTransport> transport, std::string clientVersion,
                     std::function<void()> onToolsChanged)
    : clientVersion_(std::move(clientVersion)),
      onToolsChanged_(std::move(onToolsChanged)),
      rpc_(std::move(transport), [this](const std::string& method, const json&) {
        if (method == "notifications/tools/list_changed" && onToolsChanged_) onToolsChanged_();
      }) {}

McpClient::~McpClient() { close(); }

void McpClient::close() { rpc_.close(); }

Status McpClient::connect(const Context& ctx) {
  if (auto opened = rpc_.open(); !opened) return opened;
  const json params = {
      {"protocolVersion", kMcpProtocolVersion},
      {"capabilities", json::object()},
      {"clientInfo", {{"name", "varnix"}, {"version", clientVersion_}}},
  };
  auto result = rpc_.request("initialize", params, ctx);
  if (!result) return fail(result.error());
  info_.protocolVersion = result->value("protocolVersion", "");
  if (!mcpVersionSupported(info_.protocolVersion)) {
    return fail("Der Server spricht die Protokollversion " + quoteText(info_.protocolVersion) +
                ", varnix unterstützt " + std::string(kMcpProtocolVersion) + " bis 2024-11-05");
  }
  const json server = result->value("serverInfo", json::object());
  info_.name = server.value("name", "");
  info_.version = server.value("version", "");
  info_.instructions = result->value("instructions", "");
  const json caps = result->value("capabilities", json::object());
  info_.toolsChange = caps.contains("tools") && caps["tools"].is_object() && caps["tools"].value("listChanged", false);
  return rpc_.notify("notifications/initialized", json(), ctx);
}

Result<std::vector<McpTool>> McpClient::listTools(const Context& ctx) {
  std::vector<McpTool> tools;
  std::set<std::string> seen;
  std::string cursor;
  for (int page = 0; page < kPageLimit; ++page) {
    json params = json::object();
    if (!cursor.empty()) params["cursor"] = cursor;
    auto result = rpc_.request("tools/list", params, ctx);
    if (!result) return fail(result.error());
    const json list = result->value("tools", json::array());
    for (const json& entry : list.is_array() ? list : json::array()) {
      const json execution = entry.is_object() ? entry.value("execution", json::object()) : json::object();
      if (execution.is_object() && execution.value("taskSupport", "") == "required") continue;
      auto tool = toolFromJson(entry);
      if (tool && seen.insert(tool->name).second) tools.push_back(std::move(*tool));
    }
    auto next = memberString(*result, "nextCursor");
    if (!next || next->empty() || *next == cursor) return tools;
    cursor = *next;
  }
  return tools;
}

Result<McpCallResult> McpClient::callTool(const std::string& name, const json& arguments, const Context& ctx,
                                          McpRpc::ProgressFunc progress) {
  json params = {{"name", name}, {"arguments", arguments.is_object() ? arguments : json::object()}};
  auto result = rpc_.request("tools/call", std::move(params), ctx, std::move(progress));
  if (!result) return fail(result.error());
  return callResultFromJson(*result);
}

}  // namespace varnix
