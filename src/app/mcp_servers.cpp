// The MCP servers of a coding session: the settings' ones and those the
// project names, the latter only with the user's word for this folder.
#include <algorithm>

#include "app/app.h"
#include "app/events.h"
#include "base/log.h"
#include "base/quote.h"

namespace varnix {

namespace {

std::string commandLine(const McpServerConfig& s) {
  if (s.isHttp()) return s.Url;
  std::string line = s.Command;
  for (const std::string& a : s.Args) line += " " + a;
  return line;
}

}  // namespace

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
  return false;
}

void App::prepareMcp(const std::shared_ptr<live>& l, const Context& ctx) {
  if (l->sess.Chat) return;
  json listed;
  {
    std::lock_guard lock(mu);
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
    if (!taken && s.Enabled && projectServerAllowed(*l, s)) servers.push_back(std::move(s));
  }
  mcp_->ensure(l->sess.Folder, servers, ctx);
  for (const McpServerView& v : mcp_->servers(l->sess.Folder)) {
    if (v.status.state == McpState::Failed && l->mcpTold.insert(v.status.error).second) {
      emit("notice", textEvent(l->sess.ID, v.status.error));
    }
  }
}

}  // namespace varnix
