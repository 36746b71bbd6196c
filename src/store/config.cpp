/*
 * Reads, migrates and writes the settings file. loadConfig parses the file, fills a Config, moves
 * old files forward by their "rev" number, and unseals every secret. If it found a key still
 * stored in plain text, it saves once so that the key is sealed. saveConfig works on a copy: it
 * seals the search key, each profile's API key and each MCP header value, then writes the file
 * atomically. A broken file yields the defaults and a problem, and its bytes are kept aside.
 */
#include "store/config.h"

#include <cstdlib>

#include "base/atomic_write.h"
#include "base/file_read.h"
#include "base/json.h"
#include "base/log.h"
#include "common/service_settings.h"
#include "platform/data_dir.h"
#include "platform/secret_seal.h"
#include "store/broken_copy.h"

namespace varnix {

namespace {

// Marks a sealed value in the file; everything after it is handed to unseal.
constexpr std::string_view kSealPrefix = "dpapi:";

// Fills `cfg` from the members present in `j`; absent members keep their value.
Status decodeConfig(const json& j, Config& cfg) {
  if (j.is_null()) return {};
  if (!j.is_object()) return fail("config.json: die Einstellungen sind kein JSON-Objekt");
  if (const json* list = findMember(j, "profiles"); list != nullptr && !list->is_null()) {
    if (!list->is_array()) return fail("config.json: Feld \"profiles\" hat den falschen Typ");
    for (const json& entry : *list) {
      Profile p;
      // A null entry still adds a profile with default values.
      if (!entry.is_null()) {
        if (auto read = profileFromJson(entry, p); !read) {
          return fail("config.json: " + read.error().text());
        }
      }
      cfg.Profiles.push_back(std::move(p));
    }
  }
  // The braced list evaluates every readMember call before the loop starts, so all readable
  // members are already assigned when the first failure is reported.
  for (auto status : {readMember(j, "active", cfg.Active), readMember(j, "search", cfg.Search),
                      readMember(j, "search_url", cfg.SearchURL), readMember(j, "search_key", cfg.SearchKey),
                      readMember(j, "theme", cfg.Theme), readMember(j, "notify", cfg.Notify),
                      readMember(j, "mode", cfg.Mode), readMember(j, "think", cfg.Think),
                      readMember(j, "auto", cfg.Auto), readMember(j, "lang", cfg.Lang),
                      readMember(j, "welcomed", cfg.Welcomed), readMember(j, "rev", cfg.Rev),
                      readMember(j, "ignore_more", cfg.IgnoreMore)}) {
    if (!status) return fail(Error::wrap("config.json: %w", status.error()));
  }
  if (const json* servers = findMember(j, "mcp_servers"); servers != nullptr && !servers->is_null()) {
    if (!servers->is_array()) return fail("config.json: Feld \"mcp_servers\" hat den falschen Typ");
    // The array is taken whole; the shape of its elements is not checked here.
    cfg.McpServers = *servers;
  }
  return {};
}

// An unset variable and one set to the empty string both give "", and the callers treat both as
// "no override".
std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

std::string trimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Gathered over all the secrets of one load, so that loadConfig can decide once whether to save
// again.
struct SecretOutcome {
  bool plainFound = false;
  bool unsealFailed = false;
};

// A sealed value is replaced by its plain text. If unsealing fails, the value is cleared and the
// failure is flagged. A non-empty unsealed value flags plainFound, which makes loadConfig save a
// sealed copy.
void openSecret(std::string& value, SecretOutcome& outcome) {
  if (value.starts_with(kSealPrefix)) {
    auto plain = unseal(std::string_view(value).substr(kSealPrefix.size()));
    if (plain) {
      value = std::move(*plain);
    } else {
      value.clear();
      outcome.unsealFailed = true;
    }
  } else if (!value.empty()) {
    outcome.plainFound = true;
  }
}

// An empty value stays empty, so absent keys are written without the prefix.
Status sealSecret(std::string& value) {
  if (value.empty()) return {};
  auto sealed = seal(value);
  if (!sealed) return fail(sealed.error());
  value = std::string(kSealPrefix) + *sealed;
  return {};
}

// Every header value of an MCP server may carry a token: each is a secret.
std::vector<json*> mcpHeaderValues(json& servers) {
  std::vector<json*> out;
  if (!servers.is_array()) return out;
  for (json& server : servers) {
    if (!server.is_object() || !server.contains("Headers") || !server["Headers"].is_object()) continue;
    for (auto& [name, value] : server["Headers"].items()) {
      if (value.is_string()) out.push_back(&value);
    }
  }
  return out;
}

}  // namespace

Config defaultConfig() {
  Config cfg;
  Profile account;
  account.Name = "varnix-Konto";
  account.Account = true;
  account.MaxTokens = 8192;
  account.ContextTokens = 32768;
  cfg.Profiles.push_back(account);
  cfg.Active = "varnix-Konto";
  return cfg;
}

std::filesystem::path configPath() { return dataDir() / "config.json"; }

// Starts from the first profile, or the builtin one if there is none. It then looks up Active,
// then `name`, and every match overwrites the choice. A non-empty name therefore beats Active,
// among duplicates the last one wins, and an unknown name leaves the earlier choice. Example:
// Active "A" and name "B" with both present give B.
Profile Config::profile(const std::string& name) const {
  Profile chosen = Profiles.empty() ? builtinProfile() : Profiles.front();
  for (const std::string* wanted : {&Active, &name}) {
    if (wanted->empty()) continue;
    for (const Profile& p : Profiles) {
      if (p.Name == *wanted) chosen = p;
    }
  }
  // An account profile's stored address is always replaced by the service's home address.
  if (chosen.Account) chosen.BaseURL = serviceSettings().homeURL + "/v1";
  if (auto v = envValue("VARNIX_BASE_URL"); !v.empty()) {
    // The account's key belongs to the home service alone.
    if (chosen.Account && v != chosen.BaseURL) chosen.APIKey.clear();
    chosen.BaseURL = v;
  }
  if (auto v = envValue("VARNIX_API_KEY"); !v.empty()) chosen.APIKey = v;
  if (auto v = envValue("VARNIX_MODEL"); !v.empty()) chosen.Model = v;
  return chosen;
}

LoadedConfig loadConfig() {
  const std::filesystem::path path = configPath();
  std::error_code ec;
  // Only a file that is known to be absent gets the defaults; an error from exists falls through
  // to the read, which reports it.
  if (!std::filesystem::exists(path, ec) && !ec) {
    Config fresh = defaultConfig();
    auto saved = saveConfig(fresh);
    // The defaults are returned even when saving them fails; that failure becomes the problem.
    return {fresh, saved ? std::nullopt : std::optional<Error>(saved.error())};
  }
  auto bytes = readFileBytes(path);
  if (!bytes) return {defaultConfig(), bytes.error()};

  // Profiles are cleared so that a file without "profiles" can be detected below. Rev is set to 0
  // so that a file without "rev" goes through every migration.
  Config cfg = defaultConfig();
  cfg.Profiles.clear();
  cfg.Rev = 0;
  Status decoded = [&]() -> Status {
    auto parsed = parseJson(*bytes);
    if (!parsed) return fail(Error::wrap("config.json: %w", parsed.error()));
    return decodeConfig(*parsed, cfg);
  }();
  if (!decoded) {
    logJsonFailure(path.string(), decoded.error());
    // Keep the broken file's bytes for the user; the original stays until the next save.
    keepBrokenCopy(path, *bytes);
    return {defaultConfig(), decoded.error()};
  }

  std::optional<Error> problem;
  // A file without profiles has its profile fields at the top level; they are read from a second
  // parse into one profile named "Standard".
  if (cfg.Profiles.empty()) {
    Profile legacy = builtinProfile();
    if (auto parsed = parseJson(*bytes); parsed && parsed->is_object()) {
      if (auto read = profileFromJson(*parsed, legacy); !read) problem = read.error();
    }
    legacy.Name = "Standard";
    cfg.Profiles = {legacy};
    cfg.Active = "Standard";
  }
  if (!validMode(cfg.Mode)) cfg.Mode = kModeAsk;
  // Migrations run in order by Rev. Example: a file without "rev" starts at 0, so the search
  // setting is mapped and then the language and welcome flag are set, ending at Rev 2.
  if (cfg.Rev < 1) {
    cfg.Rev = 1;
    if (cfg.Search == "duckduckgo") cfg.Search = "auto";
  }
  if (cfg.Rev < 2) {
    cfg.Rev = 2;
    cfg.Lang = "de";
    cfg.Welcomed = true;
  }

  SecretOutcome secrets;
  openSecret(cfg.SearchKey, secrets);
  for (Profile& p : cfg.Profiles) openSecret(p.APIKey, secrets);
  // Header values are unsealed through a string copy and written back into the JSON.
  for (json* value : mcpHeaderValues(cfg.McpServers)) {
    std::string text = value->get<std::string>();
    openSecret(text, secrets);
    *value = text;
  }
  if (secrets.unsealFailed) {
    problem = Error("Ein gespeicherter Schlüssel ließ sich nicht entsiegeln und wurde geleert.");
  }

  const ServiceSettings& service = serviceSettings();
  for (Profile& p : cfg.Profiles) {
    if (!service.hostedKeyPrefix.empty() && p.APIKey.starts_with(service.hostedKeyPrefix) &&
        trimTrailingSlashes(p.BaseURL) == trimTrailingSlashes(service.formerPrivateURL)) {
      p.Account = true;
      p.BaseURL.clear();
    }
  }

  // A failed unseal has already cleared a key, and saving then would write the empty value over
  // the sealed one, so no save happens in that case.
  if (secrets.plainFound && !secrets.unsealFailed) {
    // The plain keys stay in the file, so the next start tries again.
    if (auto sealed = saveConfig(cfg); !sealed) {
      logError(LogLevel::Warn, "Schlüssel in config.json versiegeln", sealed.error());
    }
  }
  return {cfg, problem};
}

nlohmann::ordered_json configToJson(const Config& cfg) {
  nlohmann::ordered_json j;
  j["profiles"] = nlohmann::ordered_json::array();
  for (const Profile& p : cfg.Profiles) j["profiles"].push_back(profileToJson(p));
  j["active"] = cfg.Active;
  j["search"] = cfg.Search;
  j["search_url"] = cfg.SearchURL;
  j["search_key"] = cfg.SearchKey;
  j["theme"] = cfg.Theme;
  j["notify"] = cfg.Notify;
  j["mode"] = cfg.Mode;
  j["think"] = cfg.Think;
  j["auto"] = cfg.Auto;
  j["lang"] = cfg.Lang;
  j["welcomed"] = cfg.Welcomed;
  j["rev"] = cfg.Rev;
  // Only when set: the file of an installation that never used it stays as it was.
  if (!cfg.IgnoreMore.empty()) j["ignore_more"] = cfg.IgnoreMore;
  // Only when there are any: the file of an installation without keeps its form.
  if (cfg.McpServers.is_array() && !cfg.McpServers.empty()) j["mcp_servers"] = cfg.McpServers;
  return j;
}

Result<Config> configFromJson(const json& j) {
  Config cfg = defaultConfig();
  cfg.Profiles.clear();
  if (auto read = decodeConfig(j, cfg); !read) return fail(read.error());
  return cfg;
}

std::string encodeConfig(const Config& cfg) {
  // Indented by two spaces; invalid UTF-8 is replaced instead of throwing.
  return configToJson(cfg).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The first secret that fails to seal stops the save before anything is written.
Status saveConfig(const Config& cfg) {
  Config copy = cfg;
  if (auto sealed = sealSecret(copy.SearchKey); !sealed) return sealed;
  for (Profile& p : copy.Profiles) {
    if (auto sealed = sealSecret(p.APIKey); !sealed) return sealed;
  }
  for (json* value : mcpHeaderValues(copy.McpServers)) {
    std::string text = value->get<std::string>();
    if (auto sealed = sealSecret(text); !sealed) return sealed;
    *value = text;
  }
  return writeAtomic(configPath(), encodeConfig(copy));
}

}  // namespace varnix
