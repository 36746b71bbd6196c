/*
 * Fixed tables of the agent's tool names: display labels in German, and the sets and groups that
 * sort tools by kind. Each table is a function-local static built on first use and returned by
 * reference, so every caller shares one copy for the life of the process. toolLabel tries the
 * label table first, then the plugin and MCP name prefixes, and finally returns the name
 * unchanged.
 */
#include "catalog/catalog.h"

namespace varnix {

const std::map<std::string, std::string>& toolLabels() {
  static const std::map<std::string, std::string> labels = {
      {"list_dir", "Ordner"},
      {"read_file", "Lesen"},
      {"write_file", "Schreiben"},
      {"edit_file", "Ändern"},
      {"multi_edit", "Ändern"},
      {"delete_file", "Löschen"},
      {"move_file", "Verschieben"},
      {"search", "Suchen"},
      {"find_files", "Finden"},
      {"run_command", "Befehl"},
      {"start_background", "Hintergrund starten"},
      {"read_background", "Hintergrund lesen"},
      {"stop_background", "Hintergrund stoppen"},
      {"git_status", "Git-Status"},
      {"git_diff", "Git-Vergleich"},
      {"git_commit", "Git-Commit"},
      {"web_search", "Websuche"},
      {"web_fetch", "Webseite"},
      {"update_plan", "Aufgabenliste"},
      {"ask_user", "Rückfrage"},
      {"check_page", "Seite prüfen"},
      {"explore", "Kundschafter"},
      {"use_skill", "Skill"},
      {"create_skill", "Skill bauen"},
      {"create_plugin", "Plugin bauen"},
      {"load_tools", "Werkzeuge laden"},
  };
  return labels;
}

std::string toolLabel(std::string_view name) {
  const auto& labels = toolLabels();
  // The table lookup comes first, so a listed name keeps its label even if it also starts with one
  // of the prefixes below.
  if (auto it = labels.find(std::string(name)); it != labels.end()) return it->second;
  // The prefix is cut off and the rest is shown after "Plugin ", so an unlisted plugin tool still
  // gets a readable label.
  if (name.starts_with(kPluginPrefix)) return "Plugin " + std::string(name.substr(kPluginPrefix.size()));
  // "mcp_<server>_<tool>": the card names the server with its tool.
  if (name.starts_with(kMcpPrefix)) return "MCP " + std::string(name.substr(kMcpPrefix.size()));
  return std::string(name);
}

// Ten names: the five file writers, the two command starters, git_commit and the two builders;
// read_background, stop_background and all read-only tools are not in it.
const std::set<std::string>& changingTools() {
  static const std::set<std::string> names = {"write_file",  "edit_file",        "multi_edit", "delete_file",
                                              "move_file",   "run_command",      "start_background",
                                              "git_commit",  "create_skill",     "create_plugin"};
  return names;
}

// create_skill and create_plugin appear both here and in changingTools, so these sets overlap and
// do not split the tools into classes.
const std::set<std::string>& chatTools() {
  static const std::set<std::string> names = {"ask_user",  "web_search",   "web_fetch",
                                              "use_skill", "create_skill", "create_plugin"};
  return names;
}

// Only listing, reading, searching and git inspection; none of these names is in changingTools.
const std::set<std::string>& scoutTools() {
  static const std::set<std::string> names = {"list_dir", "read_file", "search", "find_files", "git_status", "git_diff"};
  return names;
}

// Each group key maps to a list of tool names, and every name listed here also has a label in
// toolLabels.
const std::map<std::string, std::vector<std::string>>& toolGroups() {
  static const std::map<std::string, std::vector<std::string>> groups = {
      {"git", {"git_status", "git_diff", "git_commit"}},
      {"web", {"web_search", "web_fetch"}},
      {"bauen", {"create_skill", "create_plugin"}},
  };
  return groups;
}

}  // namespace varnix
