#pragma once
// Skills (stored instruction texts) and plugins (small programs that become
// tools), as read from their folders, checked and offered to the model.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "common/message.h"

namespace varnix {

inline constexpr size_t kSkillFileLimit = 40000;
inline constexpr size_t kPluginFileLimit = 20000;
inline constexpr size_t kMaxSkills = 40;
inline constexpr size_t kMaxPlugins = 40;
inline constexpr size_t kMaxPluginParams = 12;
inline constexpr size_t kPluginInputLimit = 30000;
inline constexpr int64_t kPluginSeconds = 120;

struct Skill {
  std::string name;
  // One line of at most 300 bytes.
  std::string description;
  // The instruction text without front matter.
  std::string text;
  // Stored in the project's ".varnix" folder.
  bool project = false;
};

struct PluginParam {
  std::string name;
  // "text", "zahl" or "ja_nein".
  std::string type;
  std::string description;
  bool required = false;
};

struct Plugin {
  std::string name;
  std::string description;
  // "js", "powershell" or "python".
  std::string language;
  std::vector<PluginParam> params;
  std::string code;
  bool project = false;

  // Checks the plugin and normalises its description and parameters.
  Status check();
  // The tool the model sees: "plugin_" + name with the parameters as JSON Schema.
  ToolDef def() const;
};

struct Extensions {
  std::vector<Skill> skills;
  std::vector<Plugin> plugins;
  // The data folder.
  std::string folder;
  // Why folders were passed over, for the manager.
  std::vector<std::string> notes;

  // The skill list for the system prompt; empty without skills.
  std::string prompt() const;
};

// Whether a folder name counts as a skill or plugin name.
bool isExtName(std::string_view name);
// Holds ä, ö, ü or ß, which plugin names may not.
bool hasUmlaut(std::string_view name);
// Words joined by `separator` and lower-cased; fails when the result breaks the name rule.
Result<std::string> cleanName(std::string_view name, std::string_view separator);
// "js", "powershell" or "python" for the accepted spellings; empty otherwise.
std::string pluginLanguage(std::string_view language);
// The code file of a language: "code.js", "code.ps1" or "code.py"; empty for others.
std::string codeFile(std::string_view language);

// A small regular text file: no byte order mark, line feeds only.
Result<std::string> readSmall(const std::filesystem::path& path, size_t limit);
Skill parseSkill(const std::string& name, std::string_view text);
// The file a skill is stored as.
std::string skillFileText(const std::string& name, const std::string& description, std::string_view text);
// "plugin.json": description, language, name, params, indented by two blanks.
std::string pluginFileText(const Plugin& plugin);
// Fills name-independent fields from "plugin.json"; the parameters as the file gives them.
Result<Plugin> pluginFromFile(std::string_view text);
// Parameters as the model or the file wrote them; a wrong shape fails.
Result<std::vector<PluginParam>> pluginParams(const json& params);

nlohmann::ordered_json toJson(const Skill& skill);
nlohmann::ordered_json toJson(const Plugin& plugin);
nlohmann::ordered_json toJson(const Extensions& ext);

}  // namespace varnix
