/*
 * Reads, checks and serialises skills and plugins. readSmall is the way files come in: it limits
 * their size, refuses anything that is not a regular text file, removes a UTF-8 byte order mark
 * and passes the text through crlfToLf. A skill file gets its description from optional front
 * matter or from its first body line. A plugin's "plugin.json" is read loosely by pluginFromFile
 * and pluginParams, and Plugin::check then validates and normalises it before def turns it into a
 * JSON Schema tool. isExtName and isParamName hold the naming rules, and the toJson overloads
 * build ordered JSON for a skill, a plugin and the whole set.
 */
#include "tools/extensions/extensions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/quote.h"
#include "base/text_bytes.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "catalog/catalog.h"

namespace varnix {

namespace {

// Byte caps for firstLine and utf8Head: 300 for skill and plugin descriptions, 200 for parameter
// descriptions.
constexpr size_t kDescriptionLimit = 300;
constexpr size_t kParamDescriptionLimit = 200;
// isExtName counts this in characters, with an umlaut counting as one. isParamName counts it in
// bytes, which is the same because it accepts ASCII only.
constexpr size_t kNameChars = 40;

// Umlauts and ß as they are written in UTF-8.
constexpr std::string_view kUmlauts[] = {"ä", "ö", "ü", "ß"};

// Trims the ends, then turns each run of ASCII whitespace into one blank. For example, " a \t\n b
// " becomes "a b". The blank is only written before the next visible character, so a run never
// doubles.
std::string collapseSpace(std::string_view text) {
  std::string out;
  bool gap = false;
  for (char c : trimSpace(text)) {
    if (kAsciiSpace.find(c) != std::string_view::npos) {
      gap = true;
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

// Accepts 1 to 40 ASCII letters, digits or '_' with no leading digit. For example, "_x1" passes,
// while "1x" fails, and "größe" fails on its non-ASCII bytes.
bool isParamName(std::string_view name) {
  if (name.empty() || name.size() > kNameChars) return false;
  if (name.front() >= '0' && name.front() <= '9') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Ignores case and surrounding blanks. Anything unrecognised, including an empty type, falls back
// to "text": "Integer" gives "zahl", "float" gives "text".
std::string paramType(std::string_view type) {
  const std::string lower = toLower(trimSpace(type));
  if (lower == "zahl" || lower == "int" || lower == "integer" || lower == "number") return "zahl";
  if (lower == "ja_nein" || lower == "bool" || lower == "boolean") return "ja_nein";
  return "text";
}

// Removes one pair of quotes only when both ends hold the same quote character. "'a\"" stays as it
// is, and so does a lone quote, because it is shorter than two.
std::string unquote(std::string_view s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    return std::string(s.substr(1, s.size() - 2));
  }
  return std::string(s);
}

// True for a value made only of YAML block indicators such as "|", ">" or "|-", and false for an
// empty value.
bool isBlockMarker(std::string_view s) {
  return !s.empty() && s.find_first_not_of("|>-+") == std::string_view::npos;
}

// Keeps empty lines. "a\n" gives {"a", ""}, and empty text gives one empty line, because start may
// equal the size once.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The description given in a skill's front matter; empty when it has none.
std::string frontMatterDescription(std::string_view front) {
  const std::vector<std::string_view> lines = splitLines(front);
  std::string description;
  // Only lines that begin exactly with "description:" in the first column count, and each one
  // overwrites the earlier value, so the last wins.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with("description:")) continue;
    std::string_view value = trimSpace(lines[i].substr(std::string_view("description:").size()));
    if (!isBlockMarker(value)) {
      description = unquote(value);
      continue;
    }
    // For a block value, the following lines that start with a blank or tab are trimmed and joined
    // with single blanks, stopping at the first empty or unindented line. "description: >\n  a\n
    // b" gives "a b".
    std::string joined;
    for (size_t j = i + 1; j < lines.size() && !lines[j].empty() && (lines[j][0] == ' ' || lines[j][0] == '\t');
         ++j) {
      if (!joined.empty()) joined += ' ';
      joined += trimSpace(lines[j]);
    }
    description = unquote(joined);
  }
  return description;
}

}  // namespace

// Matches the lowercase UTF-8 sequences and ß only, so an uppercase umlaut is not found.
bool hasUmlaut(std::string_view name) {
  for (std::string_view u : kUmlauts) {
    if (name.find(u) != std::string_view::npos) return true;
  }
  return false;
}

// Names may not start with '_' or '-'. Uppercase letters, blanks and dots fail. Each umlaut moves
// i by its two bytes but counts one character, so "größe" counts as 5.
bool isExtName(std::string_view name) {
  if (name.empty() || name.front() == '_' || name.front() == '-') return false;
  size_t chars = 0;
  size_t i = 0;
  while (i < name.size()) {
    const char c = name[i];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      ++i;
    } else {
      bool umlaut = false;
      for (std::string_view u : kUmlauts) {
        if (name.substr(i, u.size()) == u) {
          i += u.size();
          umlaut = true;
          break;
        }
      }
      if (!umlaut) return false;
    }
    if (++chars > kNameChars) return false;
  }
  return true;
}

// Splits on ASCII whitespace, joins the words with separator, lowercases the result and validates
// it. "  Mein  Skill " with "-" gives "mein-skill". Blank input leaves an empty string, which
// isExtName refuses.
Result<std::string> cleanName(std::string_view name, std::string_view separator) {
  std::string joined;
  for (std::string_view rest = trimSpace(name); !rest.empty(); rest = trimLeftSpace(rest)) {
    const size_t end = rest.find_first_of(kAsciiSpace);
    if (!joined.empty()) joined += separator;
    joined += rest.substr(0, end);
    // With no whitespace left, the rest becomes empty and the loop ends. Otherwise the next
    // iteration trims the leading blanks.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  std::string lower = toLower(joined);
  if (!isExtName(lower)) return fail("name darf nur Kleinbuchstaben, Ziffern, - und _ enthalten, höchstens 40 Zeichen");
  return lower;
}

std::string pluginLanguage(std::string_view language) {
  const std::string lower = toLower(trimSpace(language));
  if (lower == "js" || lower == "javascript" || lower == "node") return "js";
  if (lower == "powershell" || lower == "ps1") return "powershell";
  if (lower == "python" || lower == "py") return "python";
  return "";
}

std::string codeFile(std::string_view language) {
  if (language == "js") return "code.js";
  if (language == "powershell") return "code.ps1";
  if (language == "python") return "code.py";
  return "";
}

Result<std::string> readSmall(const std::filesystem::path& path, size_t limit) {
  // Non-blocking, so that a FIFO planted in the folder cannot stop the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    Error e = errnoError("Datei " + path.string() + " lesen", err);
    // Turns ENOENT into ErrorKind::NotFound. Other open errors keep the kind errnoError gave them.
    if (err == ENOENT) e = Error(e.text(), ErrorKind::NotFound);
    return fail(std::move(e));
  }
  struct stat st {};
  std::string out;
  // Fails when fstat fails, the file is not regular (FIFO, directory, device) or its reported size
  // is above limit.
  bool fits = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= limit;
  if (fits) {
    // One byte of room past limit lets a file that grew after fstat show up as got > limit instead
    // of being cut off quietly.
    out.resize(limit + 1);
    size_t got = 0;
    while (got < out.size()) {
      const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n < 0 && errno == EINTR) continue;
      // End of file or a read error other than EINTR ends the loop with whatever was read so far.
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    out.resize(got);
    fits = got <= limit;
  }
  ::close(fd);
  if (!fits) return fail("zu groß oder keine Datei");
  if (isBinary(out)) return fail("keine Textdatei");
  std::string_view text = out;
  // The byte order mark is removed before line endings are converted.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return crlfToLf(text);
}

Skill parseSkill(const std::string& name, std::string_view file) {
  Skill skill;
  skill.name = name;
  std::string_view text = trimSpace(file);
  std::string description;
  // Front matter needs the trimmed file to start with "---\n" and a later "\n---". Searching from
  // index 3 lets "---\n---" match with close = 3, and then close > 4 passes an empty view. Without
  // a closing marker, the whole text, opening dashes included, stays the body.
  if (text.starts_with("---\n")) {
    const size_t close = text.find("\n---", 3);
    if (close != std::string_view::npos) {
      description = frontMatterDescription(close > 4 ? text.substr(4, close - 4) : std::string_view());
      std::string_view after = text.substr(close + 1);
      // Skips every dash of the closing line, however many there are, before trimming the body.
      const size_t body = after.find_first_not_of('-');
      text = trimLeftSpace(body == std::string_view::npos ? std::string_view() : after.substr(body));
    }
  }
  skill.text = std::string(text);
  // Without a front-matter description, the body's first line, as firstLine gives it with 200, is
  // used with leading '#', blanks and tabs removed, so "# Titel" gives "Titel".
  if (description.empty()) {
    std::string first = firstLine(skill.text, 200);
    const size_t start = first.find_first_not_of("# \t");
    description = start == std::string::npos ? "" : first.substr(start);
  }
  skill.description = firstLine(description, kDescriptionLimit);
  return skill;
}

std::string skillFileText(const std::string& name, const std::string& description, std::string_view text) {
  // The description is written without quoting. The body is trimmed, follows a blank line and ends
  // with exactly one newline.
  return "---\nname: " + name + "\ndescription: " + description + "\n---\n\n" + std::string(trimSpace(text)) + "\n";
}

// A null value gives an empty list. A non-array, or any element that is not an object, fails the
// whole list. Missing or mistyped fields become empty strings or false, and names and types are
// checked only in Plugin::check.
Result<std::vector<PluginParam>> pluginParams(const json& params) {
  std::vector<PluginParam> out;
  if (params.is_null()) return out;
  if (!params.is_array()) return fail("params muss eine Liste sein");
  for (const json& p : params) {
    if (!p.is_object()) return fail("params: jede Angabe muss ein Objekt mit name, type und description sein");
    PluginParam param;
    auto text = [&p](const char* key) -> std::string {
      auto it = p.find(key);
      return it != p.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    param.name = text("name");
    param.type = text("type");
    param.description = text("description");
    auto required = p.find("required");
    param.required = required != p.end() && required->is_boolean() && required->get<bool>();
    out.push_back(std::move(param));
  }
  return out;
}

// ordered_json keeps insertion order, so the keys come out in the order written here. With
// error_handler_t::replace, invalid UTF-8 is replaced instead of making dump throw.
std::string pluginFileText(const Plugin& plugin) {
  nlohmann::ordered_json params = nlohmann::ordered_json::array();
  for (const PluginParam& p : plugin.params) {
    nlohmann::ordered_json one;
    one["name"] = p.name;
    one["type"] = p.type;
    one["description"] = p.description;
    one["required"] = p.required;
    params.push_back(std::move(one));
  }
  nlohmann::ordered_json file;
  file["description"] = plugin.description;
  file["language"] = plugin.language;
  file["name"] = plugin.name;
  file["params"] = std::move(params);
  return file.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

Result<Plugin> pluginFromFile(std::string_view text) {
  // Parsing without exceptions gives a discarded value on bad input. Name and code are not read
  // from the file and stay empty.
  json file = json::parse(text, nullptr, false);
  if (file.is_discarded() || !file.is_object()) return fail("plugin.json ist kein gültiges JSON-Objekt");
  Plugin plugin;
  auto field = [&file](const char* key) -> std::string {
    auto it = file.find(key);
    return it != file.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  plugin.description = field("description");
  plugin.language = field("language");
  // A missing "params" key is passed as null and so gives no parameters.
  auto params = pluginParams(file.contains("params") ? file["params"] : json());
  if (!params) return fail(params.error());
  plugin.params = std::move(*params);
  return plugin;
}

// Checks run in order and stop at the first failure. The description is rewritten before the
// parameter loop, so a bad parameter name leaves it, and any parameters before the bad one,
// already normalised.
Status Plugin::check() {
  if (language != "js" && language != "powershell" && language != "python") {
    return fail("language muss js, powershell oder python sein");
  }
  if (trimSpace(description).empty() || trimSpace(code).empty()) return fail("description und code dürfen nicht leer sein");
  if (code.size() > kPluginFileLimit) {
    return fail("code ist zu lang, höchstens " + std::to_string(kPluginFileLimit) + " Zeichen");
  }
  if (params.size() > kMaxPluginParams) return fail("höchstens 12 Angaben (params)");
  // Whitespace runs are collapsed first, then the result is cut to 300 bytes.
  description = std::string(utf8Head(collapseSpace(description), kDescriptionLimit));
  for (PluginParam& p : params) {
    if (!isParamName(p.name)) {
      return fail("params: " + quoteText(p.name) + " ist kein gültiger Name, nur Buchstaben ohne Umlaute, Ziffern und _");
    }
    p.type = paramType(p.type);
    p.description = firstLine(p.description, kParamDescriptionLimit);
  }
  return {};
}

ToolDef Plugin::def() const {
  json properties = json::object();
  json required = json::array();
  for (const PluginParam& p : params) {
    // Any type other than "zahl" or "ja_nein" is published as "string". Parameters with the same
    // name overwrite each other in properties.
    const char* type = p.type == "zahl" ? "number" : p.type == "ja_nein" ? "boolean" : "string";
    properties[p.name] = {{"type", type}, {"description", p.description}};
    if (p.required) required.push_back(p.name);
  }
  ToolDef def;
  def.Type = "function";
  def.Function.Name = std::string(kPluginPrefix) + name;
  def.Function.Description = description;
  def.Function.Parameters = {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
  return def;
}

std::string Extensions::prompt() const {
  if (skills.empty()) return "";
  // The text starts with a newline so it can be appended to the system prompt, and each skill adds
  // one "- name: description" line.
  std::string out =
      "\nSkills sind fertige Anleitungen. Passt eine zur Aufgabe, lade sie zuerst mit use_skill und halte dich daran:";
  for (const Skill& s : skills) out += "\n- " + s.name + ": " + s.description;
  return out;
}

nlohmann::ordered_json toJson(const Skill& skill) {
  return {{"name", skill.name}, {"description", skill.description}, {"text", skill.text}, {"project", skill.project}};
}

nlohmann::ordered_json toJson(const Plugin& plugin) {
  nlohmann::ordered_json params = nlohmann::ordered_json::array();
  for (const PluginParam& p : plugin.params) {
    params.push_back({{"name", p.name}, {"type", p.type}, {"description", p.description}, {"required", p.required}});
  }
  return {{"name", plugin.name},         {"description", plugin.description}, {"language", plugin.language},
          {"params", std::move(params)}, {"code", plugin.code},               {"project", plugin.project}};
}

// Builds the full set: skills and plugins through their own toJson overloads, plus folder and
// notes.
nlohmann::ordered_json toJson(const Extensions& ext) {
  nlohmann::ordered_json skills = nlohmann::ordered_json::array();
  for (const Skill& s : ext.skills) skills.push_back(toJson(s));
  nlohmann::ordered_json plugins = nlohmann::ordered_json::array();
  for (const Plugin& p : ext.plugins) plugins.push_back(toJson(p));
  return {{"skills", std::move(skills)}, {"plugins", std::move(plugins)}, {"folder", ext.folder}, {"notes", ext.notes}};
}

}  // namespace varnix
