// The toolbox's skills and plugins: where they live, loading them, and the
// tools that use and create them.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/atomic_write.h"
#include "base/quote.h"
#include "base/text_bytes.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "catalog/catalog.h"
#include "platform/data_dir.h"
#include "tools/extensions/plugin_run.h"
#include "tools/files/syntax_check.h"
#include "tools/toolbox.h"

namespace fs = std::filesystem;

namespace varnix {

namespace {

// The file read from each skill's folder.
constexpr std::string_view kSkillFile = "SKILL.md";
// The description file of a plugin; its code file's name comes from codeFile of the language.
constexpr std::string_view kPluginFile = "plugin.json";
// Byte limit on a skill description after collapsing; utf8Head cuts it without splitting a
// character.
constexpr size_t kToolDescriptionLimit = 300;

// The scope phrase used in permission prompts and replies.
std::string scopeWords(bool project) { return project ? "nur in diesem Projekt" : "in allen Projekten"; }

// Names of the kind's folder that follow the name rule, in name order.
std::vector<std::string> extNames(const std::string& folder) {
  // A missing or unreadable folder gives an empty list; an error mid-way keeps the names read so
  // far. Entries of any type count if their name passes isExtName.
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (isExtName(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Trims the ends and turns each run of ASCII whitespace into one space: "  a \n\t b " becomes "a
// b".
std::string collapsed(std::string_view text) {
  std::string out;
  for (std::string_view rest = trimSpace(text); !rest.empty(); rest = trimLeftSpace(rest)) {
    const size_t end = rest.find_first_of(kAsciiSpace);
    if (!out.empty()) out += ' ';
    out += rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  return out;
}

// Creates the missing parent folders first; the write itself goes through writeAtomic.
Status writeCreatingFolder(const std::string& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) return fail("Ordner für " + path + " lässt sich nicht anlegen: " + ec.message());
  return writeAtomic(path, bytes);
}

}  // namespace

// The global scope lives under dataDir(); the project scope is ".varnix/..." passed through
// resolve, which may fail. file is appended only when name is given, so "skills", "x", SKILL.md in
// the project gives ".varnix/skills/x/SKILL.md".
Result<std::string> Toolbox::extPath(std::string_view kind, std::string_view name, std::string_view file,
                                     bool project) const {
  if (!project) {
    fs::path path = dataDir() / std::string(kind);
    if (!name.empty()) path /= std::string(name);
    if (!name.empty() && !file.empty()) path /= std::string(file);
    return path.string();
  }
  std::string relative = ".varnix/" + std::string(kind);
  if (!name.empty()) relative += "/" + std::string(name);
  if (!name.empty() && !file.empty()) relative += "/" + std::string(file);
  return resolve(relative);
}

// Scans the global scope first, then the project, so a global name wins and the project one of the
// same name is skipped. The caps apply across both scopes together. Unreadable or blank skills and
// plugins that readPlugin rejects are dropped without a note. ext_ is replaced only at the end,
// under the lock, so readers see the previous set until the scan is complete.
Extensions Toolbox::loadExtensions() {
  Extensions ext;
  ext.folder = dataDir().string();
  for (bool project : {false, true}) {
    auto skills = extPath("skills", "", "", project);
    for (const std::string& name : skills ? extNames(*skills) : std::vector<std::string>{}) {
      if (ext.skills.size() >= kMaxSkills) break;
      const bool known = std::any_of(ext.skills.begin(), ext.skills.end(), [&](const Skill& s) { return s.name == name; });
      if (known) continue;
      auto path = extPath("skills", name, kSkillFile, project);
      auto text = path ? readSmall(*path, kSkillFileLimit) : Result<std::string>(fail(path.error()));
      if (!text || trimSpace(*text).empty()) continue;
      Skill skill = parseSkill(name, *text);
      skill.project = project;
      ext.skills.push_back(std::move(skill));
    }
    auto plugins = extPath("plugins", "", "", project);
    for (const std::string& name : plugins ? extNames(*plugins) : std::vector<std::string>{}) {
      if (ext.plugins.size() >= kMaxPlugins) break;
      const bool known =
          std::any_of(ext.plugins.begin(), ext.plugins.end(), [&](const Plugin& p) { return p.name == name; });
      if (known) continue;
      // The tool would be named with letters that servers refuse in function
      // names, and every request of the session would fail.
      if (hasUmlaut(name)) {
        // The note is returned in Extensions.notes instead of failing the load.
        ext.notes.push_back("Plugin-Ordner „" + name +
                            "“ übersprungen: Plugin-Namen dürfen keine Umlaute enthalten. Benenne den Ordner um, "
                            "dann ist das Werkzeug wieder da.");
        continue;
      }
      // Any failure of readPlugin drops this plugin silently.
      if (auto plugin = readPlugin(name, project)) ext.plugins.push_back(std::move(*plugin));
    }
  }
  std::lock_guard lock(mu_);
  ext_ = ext;
  return ext;
}

Extensions Toolbox::extensions() const {
  std::lock_guard lock(mu_);
  return ext_;
}

// A name without the plugin prefix never matches; a match is returned as a copy.
std::optional<Plugin> Toolbox::plugin(std::string_view toolName) const {
  if (!toolName.starts_with(kPluginPrefix)) return std::nullopt;
  const std::string_view name = toolName.substr(kPluginPrefix.size());
  std::lock_guard lock(mu_);
  for (const Plugin& p : ext_.plugins) {
    if (p.name == name) return p;
  }
  return std::nullopt;
}

// Reads the description file, then the code file its language names, and runs check last; any
// failure returns only the error.
Result<Plugin> Toolbox::readPlugin(const std::string& name, bool project) const {
  auto path = extPath("plugins", name, kPluginFile, project);
  if (!path) return fail(path.error());
  auto text = readSmall(*path, kPluginFileLimit);
  if (!text) return fail(text.error());
  auto plugin = pluginFromFile(*text);
  if (!plugin) return fail(plugin.error());
  // Name and scope come from the folder, whatever the file says.
  plugin->name = name;
  plugin->project = project;
  if (codeFile(plugin->language).empty()) return fail("unbekannte Sprache");
  auto codePath = extPath("plugins", name, codeFile(plugin->language), project);
  if (!codePath) return fail(codePath.error());
  auto code = readSmall(*codePath, kPluginFileLimit);
  if (!code) return fail(code.error());
  plugin->code = std::move(*code);
  if (auto checked = plugin->check(); !checked) return fail(checked.error());
  return plugin;
}

// A leading slash and case are ignored, so " /Deploy " looks for "deploy". Extensions are reloaded
// on every call, so a skill written just now is found; the error lists the known names in load
// order.
Result<std::string> Toolbox::useSkill(std::string_view rawName) {
  std::string_view name = trimSpace(rawName);
  if (name.starts_with('/')) name.remove_prefix(1);
  const std::string wanted = toLower(name);
  const Extensions ext = loadExtensions();
  std::string known;
  for (const Skill& s : ext.skills) {
    if (s.name == wanted) return "Anleitung " + s.name + ":\n\n" + s.text;
    if (!known.empty()) known += ", ";
    known += s.name;
  }
  return fail("Skill " + quoteText(wanted) + " gibt es nicht. Vorhanden: " + known);
}

// Only a message whose first non-space character is '/' counts; the name runs to the first ASCII
// space, or to the end, where npos minus one takes the rest. "/review this" gives "review", while
// "/ x" gives an empty name and thus no call.
std::string Toolbox::skillCall(std::string_view message) {
  const std::string_view text = trimLeftSpace(message);
  if (!text.starts_with('/')) return "";
  const std::string wanted = toLower(text.substr(1, text.find_first_of(kAsciiSpace) - 1));
  if (wanted.empty()) return "";
  for (const Skill& s : loadExtensions().skills) {
    if (s.name == wanted) {
      return "Der Nutzer hat den Skill " + s.name +
             " aufgerufen. Halte dich an diese Anleitung, der Rest seiner Nachricht sind die Angaben dazu:\n" + s.text;
    }
  }
  return "";
}

// In a chat area the scope is forced to global. The description is collapsed and cut; content gets
// LF line ends. The size limit is checked on the whole file text. An existing file, read for the
// title and the diff, turns the prompt into a change; a failed read counts as new.
Result<std::string> Toolbox::createSkill(std::string_view rawName, std::string_view rawDescription,
                                         std::string_view rawContent, bool project) {
  if (chatArea()) project = false;
  auto name = cleanName(rawName, "-");
  if (!name) return fail(name.error());
  const std::string description(utf8Head(collapsed(rawDescription), kToolDescriptionLimit));
  const std::string content = crlfToLf(rawContent);
  if (description.empty() || trimSpace(content).empty()) {
    return fail("description und content dürfen nicht leer sein");
  }
  const std::string file = skillFileText(*name, description, content);
  if (file.size() > kSkillFileLimit) return fail("Die Anleitung ist zu lang. Kürze sie auf das Wesentliche");

  auto path = extPath("skills", *name, kSkillFile, project);
  if (!path) return fail(path.error());
  auto existing = readSmall(*path, kSkillFileLimit);

  PermRequest request;
  request.Kind = "extension";
  request.Path = std::string(kSkillFile);
  request.NoAlways = true;
  request.Title = existing ? "Skill „" + *name + "“ ändern" : "Neuen Skill „" + *name + "“ anlegen";
  request.Command = "Gilt " + scopeWords(project) + ". Die KI hält sich künftig daran.";
  request.Old = existing ? *existing : std::string();
  request.New = file;
  if (auto allowed = permit(kKeyExtension, request); !allowed) return fail(allowed.error());

  if (auto written = writeCreatingFolder(*path, file); !written) return fail(written.error());
  // Reloaded so the new skill is usable at once; the result is not needed here.
  loadExtensions();
  return "Skill „" + *name + "“ gespeichert, gilt " + scopeWords(project) + ". Der Nutzer kann ihn mit /" + *name +
         " aufrufen, du mit use_skill.";
}

// A given plugin prefix is stripped, the name cleaned and its dashes made underscores. The code is
// trimmed and ends in exactly one newline. check and the interpreter lookup must both pass before
// anything is asked or written; a failing readPlugin of the old one counts as new.
Result<std::string> Toolbox::createPlugin(std::string_view rawName, std::string_view description,
                                          std::string_view language, const json& params, std::string_view rawCode,
                                          bool project) {
  if (chatArea()) project = false;
  std::string_view trimmedName = trimSpace(rawName);
  if (trimmedName.starts_with(kPluginPrefix)) trimmedName.remove_prefix(kPluginPrefix.size());
  auto cleaned = cleanName(trimmedName, "_");
  if (!cleaned) return fail(cleaned.error());
  std::string name = *cleaned;
  std::replace(name.begin(), name.end(), '-', '_');
  if (hasUmlaut(name)) return fail("name darf keine Umlaute enthalten");

  Plugin plugin;
  plugin.name = name;
  plugin.description = std::string(description);
  plugin.language = pluginLanguage(language);
  plugin.code = std::string(trimSpace(crlfToLf(rawCode))) + "\n";
  plugin.project = project;
  auto decoded = pluginParams(params);
  if (!decoded) return fail(decoded.error());
  plugin.params = std::move(*decoded);
  if (auto checked = plugin.check(); !checked) return fail(checked.error());
  if (auto missing = pluginInterpreter(plugin.language); !missing) return fail(missing.error());

  const std::string file = codeFile(plugin.language);
  auto codePath = extPath("plugins", name, file, project);
  auto jsonPath = extPath("plugins", name, kPluginFile, project);
  if (!codePath) return fail(codePath.error());
  if (!jsonPath) return fail(jsonPath.error());
  auto existing = readPlugin(name, project);
  const bool hasCode = existing && !existing->code.empty();

  PermRequest request;
  request.Kind = "extension";
  request.Path = file;
  request.NoAlways = true;
  request.Title = hasCode ? "Plugin „" + name + "“ ändern" : "Neues Plugin „" + name + "“ anlegen";
  request.Command = plugin.description + "\nGilt " + scopeWords(project) + ". Vor dem Ausführen wird wieder gefragt.";
  request.Old = hasCode ? existing->code : std::string();
  request.New = plugin.code;
  if (auto allowed = permit(kKeyExtension, request); !allowed) return fail(allowed.error());

  // The code is written first, creating the folder, then the description file into that folder; if
  // the second write fails, the code file stays.
  if (auto written = writeCreatingFolder(*codePath, plugin.code); !written) return fail(written.error());
  if (auto written = writeAtomic(*jsonPath, pluginFileText(plugin)); !written) return fail(written.error());
  loadExtensions();
  // The reply ends with whatever syntax returns for the written code file.
  return "Plugin gespeichert, gilt " + scopeWords(project) + ". Das neue Werkzeug heißt " + std::string(kPluginPrefix) +
         name +
         " und ist sofort da. Probier es jetzt einmal aus. Fehler behebst du, indem du create_plugin mit demselben "
         "Namen noch einmal aufrufst." +
         syntax(beneathOf(std::filesystem::path(*codePath).parent_path(), *codePath));
}

}  // namespace varnix
