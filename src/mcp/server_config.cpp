/*
 * Reads MCP server entries from JSON in two shapes and writes one of them back. The settings shape
 * is an array of objects with capitalised keys. The file shape is an "mcpServers" object keyed by
 * server name with lower-case keys. Both readers fill a McpServerConfig field by field through
 * readArgs and readStringMap, then let checkForm require exactly one of a command or an address.
 * readProjectServers reads two project files, records each file's trouble as a problem instead of
 * failing, and keeps the first server of each name.
 */
#include "mcp/server_config.h"

#include "base/file_read.h"
#include "base/quote.h"

namespace varnix {

namespace {

// A project's server list is small; a larger file is not one.
constexpr size_t kListFileLimit = 1 << 20;

// An absent or null key succeeds and leaves `out` as it was. A non-object, or any non-string
// value, fails; pairs stored before the bad value stay in `out`.
Status readStringMap(const json& obj, std::string_view key, std::map<std::string, std::string>& out) {
  const json* m = findMember(obj, key);
  if (m == nullptr || m->is_null()) return {};
  if (!m->is_object()) return fail("Feld \"" + std::string(key) + "\" hat den falschen Typ");
  for (const auto& [name, value] : m->items()) {
    if (!value.is_string()) return fail("Feld \"" + std::string(key) + "\" hat den falschen Typ");
    out[name] = value.get<std::string>();
  }
  return {};
}

// Appends in array order, so the arguments keep the order the program receives them in. A missing
// or null key adds nothing.
Status readArgs(const json& obj, std::string_view key, std::vector<std::string>& out) {
  const json* m = findMember(obj, key);
  if (m == nullptr || m->is_null()) return {};
  if (!m->is_array()) return fail("Feld \"" + std::string(key) + "\" hat den falschen Typ");
  for (const json& a : *m) {
    if (!a.is_string()) return fail("Feld \"" + std::string(key) + "\" hat den falschen Typ");
    out.push_back(a.get<std::string>());
  }
  return {};
}

// One form or the other, never both and never neither.
Status checkForm(const McpServerConfig& s) {
  if (s.Name.empty()) return fail("Ein MCP-Server hat keinen Namen");
  if (s.Command.empty() == s.Url.empty()) {
    return fail("MCP-Server " + quoteText(s.Name) + " braucht entweder einen Befehl oder eine Adresse");
  }
  if (!s.Url.empty() && !s.Url.starts_with("http://") && !s.Url.starts_with("https://")) {
    return fail("MCP-Server " + quoteText(s.Name) + ": die Adresse muss mit http:// oder https:// beginnen");
  }
  return {};
}

// The first member that fails decides the error, and later fields are not read. Origin is never
// set here, so it keeps the struct's Settings.
Status readSettingsEntry(const json& e, McpServerConfig& s) {
  if (!e.is_object()) return fail("Ein Eintrag der MCP-Server ist kein Objekt");
  if (auto r = readMember(e, "Name", s.Name); !r) return r;
  if (auto r = readMember(e, "Command", s.Command); !r) return r;
  if (auto r = readArgs(e, "Args", s.Args); !r) return r;
  if (auto r = readStringMap(e, "Env", s.Env); !r) return r;
  if (auto r = readMember(e, "Url", s.Url); !r) return r;
  if (auto r = readStringMap(e, "Headers", s.Headers); !r) return r;
  if (auto r = readMember(e, "Enabled", s.Enabled); !r) return r;
  return checkForm(s);
}

// The name is the key in "mcpServers", not a field. It is set first so that every later error can
// quote it.
Status readFileEntry(const std::string& name, const json& e, McpServerConfig& s) {
  s.Name = name;
  if (!e.is_object()) return fail("MCP-Server " + quoteText(name) + " ist kein Objekt");
  std::string type;
  if (auto r = readMember(e, "type", type); !r) return r;
  // `type` is only checked for being known and does not pick the form. An entry with "type":
  // "http" and only a command is read as a program server.
  if (!type.empty() && type != "stdio" && type != "http" && type != "streamable-http") {
    return fail("MCP-Server " + quoteText(name) + ": die Verbindungsart " + quoteText(type) + " wird nicht unterstützt");
  }
  if (auto r = readMember(e, "command", s.Command); !r) return r;
  if (auto r = readArgs(e, "args", s.Args); !r) return r;
  if (auto r = readStringMap(e, "env", s.Env); !r) return r;
  if (auto r = readMember(e, "url", s.Url); !r) return r;
  if (auto r = readStringMap(e, "headers", s.Headers); !r) return r;
  bool disabled = false;
  if (auto r = readMember(e, "disabled", disabled); !r) return r;
  // The file form says "disabled", which is inverted into Enabled.
  s.Enabled = !disabled;
  return checkForm(s);
}

}  // namespace

// A null list is an empty list. One bad or doubled entry fails the whole list, so no partial list
// is returned.
Result<std::vector<McpServerConfig>> serversFromSettings(const json& list) {
  std::vector<McpServerConfig> out;
  if (list.is_null()) return out;
  if (!list.is_array()) return fail("Die Liste der MCP-Server ist keine Liste");
  for (const json& e : list) {
    McpServerConfig s;
    if (auto r = readSettingsEntry(e, s); !r) return fail(r.error());
    // A linear scan over the entries kept so far. A second "a" fails even if its form differs from
    // the first.
    for (const McpServerConfig& o : out) {
      if (o.Name == s.Name) return fail("Der MCP-Server " + quoteText(s.Name) + " steht zweimal in der Liste");
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Only the fields of the form that isHttp() picks are written, and Origin is not written at all. A
// server with a Url gets Name, Enabled, Url and Headers.
json serversToSettings(const std::vector<McpServerConfig>& servers) {
  json list = json::array();
  for (const McpServerConfig& s : servers) {
    json e = {{"Name", s.Name}, {"Enabled", s.Enabled}};
    if (s.isHttp()) {
      e["Url"] = s.Url;
      e["Headers"] = s.Headers;
    } else {
      e["Command"] = s.Command;
      e["Args"] = s.Args;
      e["Env"] = s.Env;
    }
    list.push_back(std::move(e));
  }
  return list;
}

// A missing or null "mcpServers" gives an empty list, while a file that is not an object fails.
// Each entry is stamped with `origin`.
Result<std::vector<McpServerConfig>> serversFromFile(const json& file, McpOrigin origin) {
  std::vector<McpServerConfig> out;
  if (!file.is_object()) return fail("Die Datei ist kein JSON-Objekt");
  const auto servers = file.find("mcpServers");
  if (servers == file.end() || servers->is_null()) return out;
  if (!servers->is_object()) return fail("Feld \"mcpServers\" hat den falschen Typ");
  for (const auto& [name, entry] : servers->items()) {
    McpServerConfig s;
    s.Origin = origin;
    if (auto r = readFileEntry(name, entry, s); !r) return fail(r.error());
    out.push_back(std::move(s));
  }
  return out;
}

ProjectServers readProjectServers(const std::filesystem::path& root) {
  ProjectServers found;
  // The ".varnix" file is read first, so its servers win over ".mcp.json" ones of the same name.
  for (const char* rel : {".varnix/mcp.json", ".mcp.json"}) {
    // Through the folder: a link may not lead the read out of the project.
    auto bytes = readFileBeneath(BeneathPath{root, rel}, kListFileLimit + 1);
    if (!bytes) {
      // A missing file is silent. Any other read error is kept with the file's path in front.
      if (!bytes.error().is(ErrorKind::NotFound)) found.problems.push_back(std::string(rel) + ": " + bytes.error().text());
      continue;
    }
    // One byte past the limit was allowed into the read, so a file of exactly kListFileLimit bytes
    // passes and a longer one shows up as kListFileLimit + 1.
    if (bytes->size() > kListFileLimit) {
      found.problems.push_back(std::string(rel) + ": die Datei ist zu groß");
      continue;
    }
    auto parsed = parseJson(*bytes);
    if (!parsed) {
      found.problems.push_back(std::string(rel) + ": " + parsed.error().text());
      continue;
    }
    auto servers = serversFromFile(*parsed, McpOrigin::Project);
    if (!servers) {
      found.problems.push_back(std::string(rel) + ": " + servers.error().text());
      continue;
    }
    for (McpServerConfig& s : *servers) {
      bool taken = false;
      // A name already kept, from the earlier file or earlier in this one, drops this server
      // without a problem entry.
      for (const McpServerConfig& o : found.servers) taken = taken || o.Name == s.Name;
      if (!taken) found.servers.push_back(std::move(s));
    }
  }
  return found;
}

}  // namespace varnix
