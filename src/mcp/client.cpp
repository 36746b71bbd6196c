/*
 * Speaks the client side of MCP through an McpRpc. connect opens the transport, sends initialize,
 * and checks the server's protocol revision against the accepted list. It then records the
 * server's details and sends notifications/initialized. Everything a server returns is read
 * defensively, a member of the wrong type counting as absent, and tool results are flattened into
 * text, pictures and optional structured JSON. A tools/list_changed notification is passed on to
 * the callback given at construction.
 */
#include "mcp/client.h"

#include <array>
#include <set>

#include "base/quote.h"

namespace varnix {

namespace {

// What a server sends is read without trusting its types: a member of
// another type counts as absent.
std::string textOf(const json& obj, std::string_view key) {
  if (!obj.is_object()) return "";
  const auto it = obj.find(std::string(key));
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

bool flagOf(const json& obj, std::string_view key) {
  if (!obj.is_object()) return false;
  const auto it = obj.find(std::string(key));
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// Returns a reference, either into obj or to fallback, so the fallback must outlive its use;
// callers pass the static kEmptyObject.
const json& memberOr(const json& obj, std::string_view key, const json& fallback) {
  if (!obj.is_object()) return fallback;
  const auto it = obj.find(std::string(key));
  return it != obj.end() ? *it : fallback;
}

const json kEmptyObject = json::object();
// The first entry equals kMcpProtocolVersion; connect's error message names it and the last entry
// as the supported range.
constexpr std::array<std::string_view, 4> kAccepted = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
// A server that pages forever is not followed forever.
constexpr int kPageLimit = 100;

std::string partNote(const json& part) {
  const std::string type = textOf(part, "type");
  if (type == "resource_link") {
    return "[Verweis: " + textOf(part, "uri") + (part.contains("name") ? " (" + textOf(part, "name") + ")" : "") + "]";
  }
  if (type == "resource") {
    const json res = memberOr(part, "resource", kEmptyObject);
    // An embedded text resource is passed through as its text. Without text, only the address and
    // MIME type are noted, with "Binärdaten" when the type is missing.
    if (auto text = memberString(res, "text")) return *text;
    return "[Eingebettete Datei: " + textOf(res, "uri") + ", " + (textOf(res, "mimeType").empty() ? std::string("Binärdaten") : textOf(res, "mimeType")) + "]";
  }
  if (type == "audio") return "[Audio: " + textOf(part, "mimeType") + "]";
  // Any other type, unknown ones included, is named in a note instead of being dropped silently.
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
  // A non-object result gives an empty result without isError instead of a failure.
  if (!result.is_object()) return out;
  out.isError = flagOf(result, "isError");
  if (const json* s = findMember(result, "structuredContent"); s && !s->is_null()) out.structured = *s;
  const json content = memberOr(result, "content", kEmptyObject);
  if (content.is_array()) {
    for (const json& part : content) {
      if (!part.is_object()) continue;
      const std::string type = textOf(part, "type");
      // An image part without "data" falls through to the note branch below instead of becoming an
      // empty picture.
      if (type == "image" && part.contains("data")) {
        out.pictures.push_back({textOf(part, "mimeType"), textOf(part, "data")});
        continue;
      }
      const std::string piece = type == "text" ? textOf(part, "text") : partNote(part);
      // Parts are joined by newlines; for example, text "a", an audio part of type "audio/wav" and
      // text "b" give "a\n[Audio: audio/wav]\nb".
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
  t.title = textOf(tool, "title");
  t.description = textOf(tool, "description");
  if (const json* schema = findMember(tool, "inputSchema"); schema && schema->is_object()) t.inputSchema = *schema;
  // A missing or non-object schema, or one lacking "type", gets "type": "object"; a schema that
  // names another type keeps it.
  if (!t.inputSchema.contains("type")) t.inputSchema["type"] = "object";
  if (const json* a = findMember(tool, "annotations"); a && a->is_object()) {
    t.readOnly = flagOf(*a, "readOnlyHint");
    // A top-level title wins; the annotations' title only fills an empty one.
    if (t.title.empty()) t.title = textOf(*a, "title");
  }
  return t;
}

// Members are initialised in declaration order and onToolsChanged_ precedes rpc_, so the callback
// is already set when rpc_ is built around the lambda that reads it.
McpClient::McpClient(std::unique_ptr<McpTransport> transport, std::string clientVersion,
                     std::function<void()> onToolsChanged)
    : clientVersion_(std::move(clientVersion)),
      onToolsChanged_(std::move(onToolsChanged)),
      rpc_(std::move(transport), [this](const std::string& method, const json&) {
        // The handler is called for any server notification but acts only on a changed tool list,
        // and only when a callback was given.
        if (method == "notifications/tools/list_changed" && onToolsChanged_) onToolsChanged_();
      }) {}

McpClient::~McpClient() { close(); }

void McpClient::close() { rpc_.close(); }

Status McpClient::connect(const Context& ctx) {
  // A failure to open the transport is returned unchanged, before anything is sent.
  if (auto opened = rpc_.open(); !opened) return opened;
  const json params = {
      {"protocolVersion", kMcpProtocolVersion},
      {"capabilities", json::object()},
      {"clientInfo", {{"name", "varnix"}, {"version", clientVersion_}}},
  };
  auto result = rpc_.request("initialize", params, ctx);
  if (!result) return fail(result.error());
  // A missing or non-string protocolVersion reads as empty, which is not in the accepted list, so
  // connect fails.
  info_.protocolVersion = textOf(*result, "protocolVersion");
  if (!mcpVersionSupported(info_.protocolVersion)) {
    return fail("Der Server spricht die Protokollversion " + quoteText(info_.protocolVersion) +
                ", varnix unterstützt " + std::string(kMcpProtocolVersion) + " bis 2024-11-05");
  }
  const json server = memberOr(*result, "serverInfo", kEmptyObject);
  info_.name = textOf(server, "name");
  info_.version = textOf(server, "version");
  info_.instructions = textOf(*result, "instructions");
  const json caps = memberOr(*result, "capabilities", kEmptyObject);
  info_.toolsChange = flagOf(memberOr(caps, "tools", kEmptyObject), "listChanged");
  // The status of this last handshake step is connect's result, so a failed notification fails
  // connect even though initialize succeeded.
  return rpc_.notify("notifications/initialized", json(), ctx);
}

Result<std::vector<McpTool>> McpClient::listTools(const Context& ctx) {
  std::vector<McpTool> tools;
  // seen keeps the first tool of each name across all pages; later duplicates are dropped.
  std::set<std::string> seen;
  std::string cursor;
  for (int page = 0; page < kPageLimit; ++page) {
    json params = json::object();
    if (!cursor.empty()) params["cursor"] = cursor;
    auto result = rpc_.request("tools/list", params, ctx);
    if (!result) return fail(result.error());
    const json list = memberOr(*result, "tools", kEmptyObject);
    for (const json& entry : list.is_array() ? list : json::array()) {
      const json execution = memberOr(entry, "execution", kEmptyObject);
      // Entries whose execution.taskSupport is "required" are skipped before they are parsed.
      if (textOf(execution, "taskSupport") == "required") continue;
      auto tool = toolFromJson(entry);
      if (tool && seen.insert(tool->name).second) tools.push_back(std::move(*tool));
    }
    auto next = memberString(*result, "nextCursor");
    // Paging stops on a missing or empty nextCursor, and also when the server repeats the current
    // cursor, which would otherwise run up to kPageLimit requests.
    if (!next || next->empty() || *next == cursor) return tools;
    cursor = *next;
  }
  // After kPageLimit pages, the tools gathered so far are returned without an error.
  return tools;
}

Result<McpCallResult> McpClient::callTool(const std::string& name, const json& arguments, const Context& ctx,
                                          McpRpc::ProgressFunc progress) {
  // Arguments that are not an object, such as null or an array, are replaced by an empty object.
  json params = {{"name", name}, {"arguments", arguments.is_object() ? arguments : json::object()}};
  auto result = rpc_.request("tools/call", std::move(params), ctx, std::move(progress));
  // Only request failures fail here; a tool's own failure comes back as isError inside a
  // successful result.
  if (!result) return fail(result.error());
  return callResultFromJson(*result);
}

}  // namespace varnix
