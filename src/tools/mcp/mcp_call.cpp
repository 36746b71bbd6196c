// A call of a tool of a connected MCP server: the gate as the mode says,
// the server's answer as text the model reads, its pictures through the
// picture path.
#include <fmt/format.h>

#include "base/base64.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "catalog/catalog.h"
#include "mcp/hub.h"
#include "tools/pictures/pictures.h"
#include "tools/toolbox.h"

namespace varnix {

namespace {

// Pictures of one answer shown at most; a server may send many.
constexpr size_t kMcpPictureLimit = 3;

// The parts are joined with NUL bytes, so server "a" with tool "bc" gets a different key from
// server "ab" with tool "c".
std::string mcpPermissionKey(const McpOfferedTool& tool) {
  std::string key(kKeyMcp);
  key += '\0';
  key += tool.server;
  key += '\0';
  key += tool.tool;
  return key;
}

// With a total, progress 3 of 10 reads "Fortschritt: 3/10", because {:g} prints no trailing zeros.
// A message adds its first line, taken by firstLine with 200.
std::string progressLine(const McpProgress& p) {
  std::string line = p.total ? fmt::format("Fortschritt: {:g}/{:g}", p.progress, *p.total)
                             : fmt::format("Fortschritt: {:g}", p.progress);
  if (!p.message.empty()) line += " – " + firstLine(p.message, 200);
  return line + "\n";
}

}  // namespace

void Toolbox::setMcp(std::shared_ptr<McpHub> hub) {
  std::lock_guard lock(mu_);
  mcp_ = std::move(hub);
}

std::shared_ptr<McpHub> Toolbox::mcp() const {
  std::lock_guard lock(mu_);
  return mcp_;
}

std::vector<McpOfferedTool> Toolbox::mcpTools() const {
  auto hub = mcp();
  // Tools are offered only when a hub is set and the MCP prefix is allowed.
  if (!hub || !allowed(kMcpPrefix)) return {};
  return hub->tools(Root);
}

Result<std::string> Toolbox::runMcp(const Context& ctx, const std::string& name, const std::string& arguments) {
  auto hub = mcp();
  std::optional<McpOfferedTool> tool = hub ? hub->tool(Root, name) : std::nullopt;
  if (!tool) return fail("Werkzeug " + quoteText(name) + " gibt es hier nicht (der MCP-Server ist nicht verbunden)");
  // An empty argument string counts as an empty object.
  auto args = parseJson(arguments.empty() ? "{}" : arguments);
  if (!args || !args->is_object()) return fail("Argumente passen nicht: ein JSON-Objekt wird erwartet");

  const std::string mode = Mode();
  // Plan mode refuses every tool that its server does not call read-only.
  if (mode == kModePlan && !tool->readOnly) return fail(std::string(kPlanRefusal), ErrorKind::Refused);
  // A tool its server calls read-only runs like the read tools in "auto".
  if (!(mode == kModeAuto && tool->readOnly)) {
    PermRequest request;
    request.Kind = "mcp";
    request.Title = "MCP-Werkzeug " + quoteText(tool->tool) + " von " + quoteText(tool->server);
    request.Host = tool->server;
    request.Command = tool->tool;
    // The arguments are shown pretty-printed, and invalid UTF-8 is replaced rather than thrown on.
    request.New = args->dump(2, ' ', false, json::error_handler_t::replace);
    if (auto allowed = permit(mcpPermissionKey(*tool), request); !allowed) return fail(allowed.error());
  }

  // The Live callback is copied into the lambda; without one, progress reports are dropped.
  auto progress = [live = Live](const McpProgress& p) {
    if (live) live(progressLine(p));
  };
  auto result = hub->call(Root, name, *args, ctx, progress);
  if (!result) return fail(result.error());
  size_t shown = 0;
  std::string notes;
  for (const McpPicture& pic : result->pictures) {
    // At most kMcpPictureLimit pictures are shown. Failed ones are not counted, so after a bad
    // picture a later one can still be shown.
    if (shown == kMcpPictureLimit) break;
    auto bytes = base64Decode(pic.base64);
    Result<Picture> prepared = bytes ? pictureFromBytes(std::move(*bytes)) : Result<Picture>(fail("das Bild ist nicht lesbar"));
    if (!prepared) {
      notes += "\n[Bild nicht gezeigt: " + prepared.error().text() + "]";
      continue;
    }
    addPic(std::move(prepared->dataUrl));
    ++shown;
  }
  // The text reads "Bild" for one picture and "Bilder" for more.
  if (shown > 0) notes += fmt::format("\n[{} Bild{} – der Nutzer sieht es im Chat]", shown, shown == 1 ? "" : "er");
  // Only the server's text is cut by keepTail, so the picture notes after it stay whole.
  std::string text = keepTail(result->text, MaxOutput) + notes;
  // An error answer still brings its text and notes back, as the failure message.
  if (result->isError) return fail("Der MCP-Server meldet: " + text);
  return text;
}

}  // namespace varnix
