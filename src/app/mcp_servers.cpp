// The MCP servers of a coding session: the settings' ones and those the
// project names, the latter only with the user's word for this folder.
#include <algorithm>

#include "app/app.h"
#include "app/events.h"
#include "base/log.h"
#include "base/quote.h"

namespace varnix {

namespace {

// The text the permission prompt shows: the URL for an HTTP server, otherwise the command and its
// arguments joined by spaces, without quoting.
std::string commandLine(const McpServerConfig& s) {
  if (s.isHttp()) return s.Url;
  std::string line = s.Command;
  for (const std::string& a : s.Args) line += " " + a;
  return line;
}

}  // namespace

// Decides in order. A refusal earlier in this session wins; then a once-permission of this session
// or a stored consent for the folder; only then is the user asked. Refuse and Once hold for this
// session only. SameCommand and Always store a consent; if storing fails, the server still starts,
// kept as a once-permission.
bool App::projectServerAllowed(live& l, const McpServerConfig& server) {
  const std::string& folder = l.sess.Folder;
  if (l.mcpRefused.contains(server.Name)) return false;
  if (l.mcpOnce.contains(server.Name) || mcpConsents_.granted(folder, server)) return true;
  PermRequest request;
  request.Kind = "mcp-start";
  request.Title = "Der Projektordner richtet den MCP-Server " + quoteText(server.Name) +
                  " ein. Er führt Code aus dem Projekt aus. Starten?";
  request.Host = server.Name;
  request.Command = commandLine(server);
  request.Path = folder;
  const answer a = ask(l.sess.ID, request);
  switch (a.decision) {
    case Decision::Refuse:
      l.mcpRefused.insert(server.Name);
      return false;
    case Decision::Once:
      l.mcpOnce.insert(server.Name);
      return true;
    case Decision::SameCommand:
    case Decision::Always:
      if (auto kept = mcpConsents_.grant(folder, server); !kept) {
        logError(LogLevel::Warn, "MCP-Freigabe speichern", kept.error());
        l.mcpOnce.insert(server.Name);
      }
      return true;
  }
  // Reached only for a decision value outside the listed cases.
  return false;
}

// Builds the session's server list. The settings' servers come first; a parse error becomes a
// notice and leaves none. Then each enabled project server whose name is free and that is allowed
// is added. ensure gets the whole list for the folder, and each failure text is shown once per
// session through mcpTold.
void App::prepareMcp(const std::shared_ptr<live>& l, const Context& ctx) {
  if (l->sess.Chat) return;
  json listed;
  {
    std::lock_guard lock(mu);
    // Copied under mu, so the parsing and the asking below run without the lock.
    listed = cfg.McpServers;
  }
  std::vector<McpServerConfig> servers;
  auto own = serversFromSettings(listed);
  if (own) {
    servers = std::move(*own);
  } else {
    emit("notice", textEvent(l->sess.ID, "MCP-Server der Einstellungen: " + own.error().text()));
  }
  ProjectServers project = readProjectServers(l->sess.Folder);
  for (const std::string& problem : project.problems) {
    emit("notice", textEvent(l->sess.ID, "MCP-Server des Projekts: " + problem));
  }
  for (McpServerConfig& s : project.servers) {
    // A name of the settings stays the user's server.
    const bool taken = std::any_of(servers.begin(), servers.end(), [&](const McpServerConfig& o) { return o.Name == s.Name; });
    // Because && stops early, projectServerAllowed asks only about servers that would be added,
    // never about a clashing or disabled one.
    if (!taken && s.Enabled && projectServerAllowed(*l, s)) servers.push_back(std::move(s));
  }
  mcp_->ensure(l->sess.Folder, servers, ctx);
  for (const McpServerView& v : mcp_->servers(l->sess.Folder)) {
    // insert returns false for a text already shown, so the same error is not repeated on later
    // calls.
    if (v.status.state == McpState::Failed && l->mcpTold.insert(v.status.error).second) {
      emit("notice", textEvent(l->sess.ID, v.status.error));
    }
  }
}

namespace {

// The state words sent in the JSON; a value outside the enum falls back to "stopped".
const char* stateWord(McpState state) {
  switch (state) {
    case McpState::Stopped: return "stopped";
    case McpState::Starting: return "starting";
    case McpState::Connected: return "connected";
    case McpState::Failed: return "failed";
  }
  return "stopped";
}

}  // namespace

// Uses the current session's folder unless none is open or it is a chat. In that case only the
// settings' servers appear, each with a default McpLinkStatus. Consents are listed as
// mcpConsents_.list gives them, whatever the folder.
nlohmann::ordered_json App::McpServers() {
  std::string folder;
  json listed;
  {
    std::lock_guard lock(mu);
    if (auto it = open.find(current); it != open.end() && !it->second->sess.Chat) folder = it->second->sess.Folder;
    listed = cfg.McpServers;
  }
  nlohmann::ordered_json out{{"folder", folder}, {"servers", nlohmann::ordered_json::array()},
                             {"consents", nlohmann::ordered_json::array()}};
  std::vector<McpServerView> views = folder.empty() ? std::vector<McpServerView>{} : mcp_->servers(folder);
  // The settings' servers show even before a session started them.
  if (auto own = serversFromSettings(listed)) {
    for (const McpServerConfig& s : *own) {
      const bool shown = std::any_of(views.begin(), views.end(), [&](const McpServerView& v) { return v.config.Name == s.Name; });
      if (!shown) views.push_back({s, McpLinkStatus{}});
    }
  }
  for (const McpServerView& v : views) {
    nlohmann::ordered_json tools = nlohmann::ordered_json::array();
    for (const McpTool& t : v.status.tools) tools.push_back(t.name);
    out["servers"].push_back({{"name", v.config.Name},
                              {"project", v.config.Origin == McpOrigin::Project},
                              {"enabled", v.config.Enabled},
                              {"state", stateWord(v.status.state)},
                              {"error", v.status.error},
                              {"tools", std::move(tools)}});
  }
  for (const McpConsent& c : mcpConsents_.list()) out["consents"].push_back({{"folder", c.Folder}, {"server", c.Server}});
  return out;
}

// Acts on the current session's folder, with a 30-second limit.
Status App::McpReconnect(const std::string& name) {
  std::string folder;
  {
    std::lock_guard lock(mu);
    if (auto it = open.find(current); it != open.end() && !it->second->sess.Chat) folder = it->second->sess.Folder;
  }
  if (folder.empty()) return fail("Erst einen Projektordner öffnen.");
  return mcp_->reconnect(folder, name, life_.withTimeout(std::chrono::seconds(30)));
}

// Changes every settings entry with that name and saves; cfg is replaced only after a successful
// save. Running servers are not touched here.
Status App::McpSetEnabled(const std::string& name, bool on) {
  std::lock_guard lock(mu);
  Config next = cfg;
  bool found = false;
  for (json& s : next.McpServers) {
    if (s.is_object() && s.value("Name", "") == name) {
      s["Enabled"] = on;
      found = true;
    }
  }
  if (!found) return fail("Der MCP-Server " + quoteText(name) + " steht nicht in den Einstellungen");
  if (auto saved = saveConfig(next); !saved) return saved;
  cfg = std::move(next);
  return {};
}

// Revokes the stored consent, then passes ensure the folder's servers minus the project server of
// that name.
Status App::McpRevoke(const std::string& folder, const std::string& name) {
  if (auto done = mcpConsents_.revoke(folder, name); !done) return done;
  // A server running on the agreement ends now; the next turn asks again.
  std::vector<McpServerConfig> kept;
  for (const McpServerView& v : mcp_->servers(folder)) {
    if (!(v.config.Origin == McpOrigin::Project && v.config.Name == name)) kept.push_back(v.config);
  }
  mcp_->ensure(folder, kept, life_);
  return {};
}

}  // namespace varnix
