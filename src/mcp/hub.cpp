/*
 * Keeps, per folder, each configured MCP server paired with its link. ensure reconciles that list
 * with a new configuration; tools, tool and call expose the servers' tools under unique names and
 * route calls to them; the stop methods end links. The only shared state is folders_, guarded by
 * mu_. Each method copies or moves what it needs under the lock and calls into the links (start,
 * stop, refresh, status) outside it, so slow server work never holds mu_. Links are shared_ptr, so
 * a copy taken out stays usable after its entry is replaced.
 */
#include "mcp/hub.h"

#include <algorithm>
#include <set>
#include <thread>

#include "base/log.h"
#include "base/quote.h"
#include "mcp/tool_names.h"

namespace varnix {

ToolDef mcpToolDef(const std::string& name, const std::string& server, const McpTool& tool) {
  ToolDef def;
  def.Function.Name = name;
  // Falls back to the title; with both empty, the text ends after the server's name.
  std::string description = tool.description.empty() ? tool.title : tool.description;
  def.Function.Description = "Werkzeug " + quoteText(tool.name) + " des MCP-Servers " + quoteText(server) +
                             (description.empty() ? "" : ": " + description);
  def.Function.Parameters = tool.inputSchema;
  return def;
}

McpHub::McpHub(std::string clientVersion, std::function<void(const std::string&)> changed)
    : clientVersion_(std::move(clientVersion)), changed_(std::move(changed)) {}

McpHub::~McpHub() { stopAll(); }

std::shared_ptr<McpServerLink> McpHub::makeLink(const std::string& folder, const McpServerConfig& config) {
  McpLinkOptions options;
  options.folder = folder;
  options.clientVersion = clientVersion_;
  options.startLimit = startLimit_;
  // Captures the folder by value so each link reports which folder changed.
  options.changed = [this, folder] {
    if (changed_) changed_(folder);
  };
  return std::make_shared<McpServerLink>(config, std::move(options));
}

void McpHub::ensure(const std::string& folder, const std::vector<McpServerConfig>& servers, const Context& ctx) {
  std::vector<std::shared_ptr<McpServerLink>> ending, starting, refreshing;
  {
    std::lock_guard lock(mu_);
    std::vector<Entry>& entries = folders_[folder];
    std::vector<Entry> kept;
    for (const McpServerConfig& c : servers) {
      // Matches on whole-config equality: a server whose command or address changed gets a new
      // link, and its old entry stays behind in `entries` to be ended. An entry that is matched is
      // removed, so two identical configs never share one link.
      auto same = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.config == c; });
      if (same != entries.end()) {
        kept.push_back(std::move(*same));
        entries.erase(same);
      } else {
        kept.push_back(Entry{c, makeLink(folder, c)});
      }
      // Status is read once per branch under mu_; each enabled server is either started or
      // refreshed, and each disabled one is stopped but kept in the list.
      if (c.Enabled && kept.back().link->status().state != McpState::Connected) starting.push_back(kept.back().link);
      if (c.Enabled && kept.back().link->status().state == McpState::Connected) refreshing.push_back(kept.back().link);
      if (!c.Enabled) ending.push_back(kept.back().link);
    }
    for (Entry& gone : entries) ending.push_back(std::move(gone.link));
    // The new list follows the order of `servers`, which later decides the order in which tool
    // names are assigned.
    entries = std::move(kept);
  }
  // Old and disabled links are stopped before anything is started.
  for (auto& link : ending) link->stop();
  // A server that said its tools changed is asked for them again.
  for (auto& link : refreshing) {
    if (auto listed = link->refresh(ctx); !listed) logError(LogLevel::Info, "MCP-Werkzeuge nicht neu gelesen", listed.error());
  }
  std::vector<std::thread> threads;
  for (auto& link : starting) {
    // A server that fails keeps its reason in its state; the others go on.
    threads.emplace_back([link, &ctx] {
      if (auto started = link->start(ctx); !started) logError(LogLevel::Info, "MCP-Server nicht verbunden", started.error());
    });
  }
  for (std::thread& t : threads) t.join();
}

std::vector<McpOfferedTool> McpHub::tools(const std::string& folder) const {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mu_);
    if (auto it = folders_.find(folder); it != folders_.end()) entries = it->second;
  }
  std::vector<McpOfferedTool> out;
  // Shared by all servers of the folder and filled as names are handed out, so entry order decides
  // the result when names collide.
  std::set<std::string> taken;
  for (const Entry& e : entries) {
    const McpLinkStatus status = e.link->status();
    // A failed server offers tools only while its one restart is still to come.
    if (status.state == McpState::Stopped || status.state == McpState::Starting || !e.config.Enabled) continue;
    for (const McpTool& t : status.tools) {
      McpOfferedTool offered;
      offered.name = mcpToolName(e.config.Name, t.name, taken);
      offered.server = e.config.Name;
      offered.tool = t.name;
      offered.readOnly = t.readOnly;
      offered.def = mcpToolDef(offered.name, e.config.Name, t);
      out.push_back(std::move(offered));
    }
  }
  return out;
}

// Builds the whole list again so a name resolves exactly as tools() showed it.
std::optional<McpOfferedTool> McpHub::tool(const std::string& folder, const std::string& name) const {
  for (McpOfferedTool& t : tools(folder)) {
    if (t.name == name) return std::move(t);
  }
  return std::nullopt;
}

std::shared_ptr<McpServerLink> McpHub::linkOf(const std::string& folder, const std::string& server) const {
  std::lock_guard lock(mu_);
  auto it = folders_.find(folder);
  if (it == folders_.end()) return nullptr;
  for (const Entry& e : it->second) {
    if (e.config.Name == server) return e.link;
  }
  return nullptr;
}

Result<McpCallResult> McpHub::call(const std::string& folder, const std::string& name, const json& arguments,
                                   const Context& ctx, McpRpc::ProgressFunc progress) {
  auto offered = tool(folder, name);
  if (!offered) return fail("Werkzeug " + quoteText(name) + " gibt es hier nicht");
  // Looks the link up by server name at call time, so a server reconnected in the meantime gets
  // the call on its new link.
  auto link = linkOf(folder, offered->server);
  if (!link) return fail("Der MCP-Server " + quoteText(offered->server) + " ist nicht mehr eingerichtet");
  return link->call(offered->tool, arguments, ctx, std::move(progress));
}

std::vector<McpServerView> McpHub::servers(const std::string& folder) const {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mu_);
    if (auto it = folders_.find(folder); it != folders_.end()) entries = it->second;
  }
  std::vector<McpServerView> out;
  for (const Entry& e : entries) out.push_back({e.config, e.link->status()});
  return out;
}

Status McpHub::reconnect(const std::string& folder, const std::string& server, const Context& ctx) {
  std::shared_ptr<McpServerLink> fresh;
  std::shared_ptr<McpServerLink> old;
  {
    std::lock_guard lock(mu_);
    auto it = folders_.find(folder);
    if (it == folders_.end()) return fail("Der MCP-Server " + quoteText(server) + " ist nicht eingerichtet");
    for (Entry& e : it->second) {
      if (e.config.Name != server) continue;
      // The link is swapped under the lock so lookups see the new one at once; the old one is
      // stopped outside the lock.
      old = std::move(e.link);
      e.link = fresh = makeLink(folder, e.config);
    }
  }
  if (!fresh) return fail("Der MCP-Server " + quoteText(server) + " ist nicht eingerichtet");
  old->stop();
  return fresh->start(ctx);
}

void McpHub::stopFolder(const std::string& folder) {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mu_);
    auto it = folders_.find(folder);
    if (it == folders_.end()) return;
    // The folder is removed before its links stop, so new lookups already miss it.
    entries = std::move(it->second);
    folders_.erase(it);
  }
  for (Entry& e : entries) e.link->stop();
}

void McpHub::stopAll() {
  std::map<std::string, std::vector<Entry>> all;
  {
    std::lock_guard lock(mu_);
    // Swapping empties folders_ in one step; the links are stopped after the lock is released.
    all.swap(folders_);
  }
  for (auto& [folder, entries] : all) {
    for (Entry& e : entries) e.link->stop();
  }
}

}  // namespace varnix
