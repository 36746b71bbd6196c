#pragma once
// The settings and their file "config.json" in the data folder.
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "common/mode.h"
#include "common/profile.h"

namespace varnix {

struct Config {
  std::vector<Profile> Profiles;
  std::string Active;
  std::string Search = "auto";
  std::string SearchURL;
  std::string SearchKey;
  std::string Theme = "system";
  bool Notify = true;
  // A `Mode`: "fragen", "auto" or "plan".
  std::string Mode = "fragen";
  std::string Think;
  bool Auto = true;
  std::string Lang;
  bool Welcomed = false;
  int64_t Rev = 2;
  // More patterns (ignore-file syntax) for files whose changes by commands are not recorded.
  std::vector<std::string> IgnoreMore;
  // The MCP servers of the settings: [{"Name", "Command", "Args", "Env",
  // "Url", "Headers", "Enabled"}]; header values are secrets.
  json McpServers = json::array();

  // The profile to use; an empty name asks for the active one. The three
  // environment variables override its address, key and model.
  Profile profile(const std::string& name = "") const;

  bool operator==(const Config&) const = default;
};

// The settings of a new installation.
Config defaultConfig();

std::filesystem::path configPath();

struct LoadedConfig {
  Config config;
  // What went wrong while loading; the settings are usable regardless.
  std::optional<Error> problem;
};
LoadedConfig loadConfig();

// Seals the secrets of a copy and writes it; the caller's record stays plain.
Status saveConfig(const Config& cfg);

// The file's JSON form of settings whose secrets are already sealed.
std::string encodeConfig(const Config& sealed);

// The settings in the file's JSON form, secrets as they are in the record.
nlohmann::ordered_json configToJson(const Config& cfg);
// Settings in that form; absent members take the defaults (no profile when
// "profiles" is absent). A member of the wrong type fails.
Result<Config> configFromJson(const json& j);

}  // namespace varnix
