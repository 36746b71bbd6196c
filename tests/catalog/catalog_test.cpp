/*
 * Tests the tool catalogue: allDefs gives twenty-six function definitions in a fixed order, and
 * their parameter schemas pass a recursive structural check. The tests pin required lists to the
 * parameter order, fix some descriptions exactly, and check that the command tools name the shell
 * passed in. Labels must cover exactly the built-ins, with prefixes for plugin and MCP names. The
 * tool sets and groups may name only built-ins. shellNameOnPath picks PowerShell only when an
 * executable file named pwsh or powershell sits in a directory of the search path.
 */
#include "catalog/catalog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "support/temp_dir.h"

namespace varnix {
namespace {

// Collects the function names in catalogue order.
std::vector<std::string> names(const std::vector<ToolDef>& defs) {
  std::vector<std::string> out;
  for (const auto& d : defs) out.push_back(d.Function.Name);
  return out;
}

// Walks a schema and reports structural faults with the path where they sit.
void checkSchema(const json& schema, const std::string& where, std::vector<std::string>& faults) {
  // Without a string type nothing else can be judged, so the walk stops at this node.
  if (!schema.contains("type") || !schema["type"].is_string()) {
    faults.push_back(where + ": ohne type");
    return;
  }
  std::string type = schema["type"];
  if (type == "object") {
    if (!schema.contains("properties") || !schema["properties"].is_object()) faults.push_back(where + ": ohne properties");
    // The loop below reads "required", so a schema without it stops here.
    if (!schema.contains("required") || !schema["required"].is_array()) {
      faults.push_back(where + ": ohne required");
      return;
    }
    for (const auto& r : schema["required"]) {
      // Every required name must be a property; dump() keeps the quotes in the report.
      if (!schema["properties"].contains(r.get<std::string>())) faults.push_back(where + ": required " + r.dump());
    }
    for (const auto& [name, sub] : schema["properties"].items()) {
      // Properties with fixed choices carry no description; all others do.
      if (!sub.contains("enum") && !sub.contains("description")) faults.push_back(where + "." + name + ": ohne description");
      checkSchema(sub, where + "." + name, faults);
    }
  } else if (type == "array") {
    if (!schema.contains("items")) {
      faults.push_back(where + ": ohne items");
      return;
    }
    // Item schemas get "[]" appended, e.g. "create_plugin.params[]".
    checkSchema(schema["items"], where + "[]", faults);
  }
}

TEST(Catalog, HasTheTwentySixToolsInOrder) {
  std::vector<std::string> expected = {
      "list_dir",       "read_file",       "write_file",  "edit_file",  "multi_edit",    "delete_file",
      "move_file",      "search",          "find_files",  "run_command", "start_background", "read_background",
      "stop_background", "git_status",     "git_diff",    "git_commit", "web_search",    "web_fetch",
      "update_plan",    "ask_user",        "check_page",  "explore",    "use_skill",     "create_skill",
      "create_plugin",  "load_tools"};
  auto defs = allDefs();
  // The order is part of the contract, not only the set.
  EXPECT_EQ(names(defs), expected);
  for (const auto& d : defs) {
    EXPECT_EQ(d.Type, "function") << d.Function.Name;
    EXPECT_FALSE(d.Function.Description.empty()) << d.Function.Name;
  }
}

TEST(Catalog, SchemasAreWellFormed) {
  std::vector<std::string> faults;
  for (const auto& d : allDefs()) checkSchema(d.Function.Parameters, d.Function.Name, faults);
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

TEST(Catalog, RequiredListsFollowTheParameterOrder) {
  auto defs = allDefs();
  auto required = [&](std::string_view name) { return findDef(defs, name)->Function.Parameters["required"]; };
  EXPECT_EQ(required("edit_file"), json::parse(R"(["path","old_text","new_text"])"));
  EXPECT_EQ(required("create_plugin"), json::parse(R"(["name","description","language","code"])"));
  // list_dir has an empty required array, not a missing one.
  EXPECT_EQ(required("list_dir"), json::array());
  EXPECT_EQ(findDef(defs, "git_status")->Function.Parameters["properties"], json::object());
  auto plugin = findDef(defs, "create_plugin")->Function.Parameters["properties"]["params"]["items"];
  EXPECT_EQ(plugin["required"], json::parse(R"(["name","type"])"));
  EXPECT_EQ(plugin["properties"]["type"], json::parse(R"({"type":"string","enum":["text","zahl","ja_nein"]})"));
}

TEST(Catalog, TextsWithQuotesAndAddressesAreExact) {
  auto defs = allDefs();
  auto prop = [&](std::string_view tool, const char* name) {
    return findDef(defs, tool)->Function.Parameters["properties"][name]["description"].get<std::string>();
  };
  EXPECT_EQ(prop("list_dir", "path"), "Verzeichnis relativ zum Projektordner, Standard \".\"");
  EXPECT_EQ(prop("search", "file_glob"), "Nur Dateien, deren Name passt, z. B. \"*.go\"");
  EXPECT_EQ(prop("check_page", "path"), "HTML-Datei im Projekt oder Adresse wie http://localhost:8080");
  EXPECT_EQ(findDef(defs, "find_files")->Function.Description,
            "Findet Dateien per Muster, z. B. \"**/*.js\" oder \"*.md\".");
  EXPECT_EQ(findDef(defs, "ask_user")->Function.Parameters["properties"]["questions"]["items"]["properties"]["options"],
            json::parse(R"({"type":"array","description":"2 bis 4 konkrete Vorschläge, dein bester zuerst",
                            "items":{"type":"string","description":"Kurze Antwort"}})"));
}

TEST(Catalog, CommandToolsNameTheShellThatRuns) {
  // The shell name given to allDefs appears inside the two command descriptions.
  for (std::string shell : {"bash", "PowerShell"}) {
    auto defs = allDefs(shell);
    EXPECT_TRUE(findDef(defs, "run_command")->Function.Description.starts_with("Führt einen " + shell + "-Befehl im"));
    EXPECT_TRUE(findDef(defs, "start_background")->Function.Description.starts_with("Startet einen " + shell + "-Befehl,"));
  }
}

TEST(Catalog, LabelsCoverExactlyTheBuiltins) {
  std::vector<std::string> labelled;
  // Compared with the sorted built-in names, so toolLabels must yield names in sorted order with
  // no extras and no gaps.
  for (const auto& [name, label] : toolLabels()) labelled.push_back(name);
  auto builtins = names(allDefs());
  std::sort(builtins.begin(), builtins.end());
  EXPECT_EQ(labelled, builtins);
  EXPECT_EQ(toolLabel("multi_edit"), "Ändern");
  // A "plugin_" prefix becomes "Plugin ", "mcp_" becomes "MCP ", and unknown names come back
  // unchanged.
  EXPECT_EQ(toolLabel("plugin_wetter_holen"), "Plugin wetter_holen");
  EXPECT_EQ(toolLabel("mcp_everything_get-sum"), "MCP everything_get-sum");
  EXPECT_EQ(toolLabel("irgendwas"), "irgendwas");
  EXPECT_TRUE(isBuiltinTool("load_tools"));
  EXPECT_FALSE(isBuiltinTool("plugin_x"));
}

TEST(Catalog, SetsAndGroupsNameBuiltinTools) {
  for (const auto* set : {&changingTools(), &chatTools(), &scoutTools()}) {
    for (const auto& name : *set) EXPECT_TRUE(isBuiltinTool(name)) << name;
  }
  EXPECT_EQ(changingTools().size(), 10u);
  EXPECT_EQ(chatTools().size(), 6u);
  EXPECT_EQ(scoutTools().size(), 6u);
  // The explorer only reads.
  for (const auto& name : scoutTools()) EXPECT_FALSE(changingTools().contains(name)) << name;

  // Each group lists its tools in catalogue order, so the loaded list reads in that order.
  auto order = names(allDefs());
  // A name missing from the catalogue gets position order.size(), which puts it after every real
  // tool.
  auto position = [&](const std::string& n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
  std::vector<std::string> groups;
  for (const auto& [group, tools] : toolGroups()) {
    groups.push_back(group);
    for (size_t i = 0; i < tools.size(); ++i) {
      EXPECT_TRUE(isBuiltinTool(tools[i])) << tools[i];
      if (i > 0) {
        EXPECT_LT(position(tools[i - 1]), position(tools[i])) << group;
      }
    }
  }
  // Groups come out in name order.
  EXPECT_EQ(groups, (std::vector<std::string>{"bauen", "git", "web"}));
  EXPECT_EQ(toolGroups().at("git"), (std::vector<std::string>{"git_status", "git_diff", "git_commit"}));
}

// Writes a tiny shell script and sets its mode; 0644 gives it no execute bit.
void makeProgram(const std::filesystem::path& path, mode_t mode) {
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), mode);
}

TEST(ShellName, PowerShellOnlyWhenAnExecutableIsOnThePath) {
  testing::TempDir empty, pwsh, powershell, notExecutable, folderNamedPwsh;
  makeProgram(pwsh / "pwsh", 0755);
  makeProgram(powershell / "powershell", 0755);
  makeProgram(notExecutable / "pwsh", 0644);
  std::filesystem::create_directory(folderNamedPwsh / "pwsh");

  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {"", "bash"},
      {empty.path().string(), "bash"},
      {empty.path().string() + ":" + pwsh.path().string(), "PowerShell"},
      {"::" + powershell.path().string() + ":", "PowerShell"},
      {notExecutable.path().string(), "bash"},
      {folderNamedPwsh.path().string(), "bash"},
  };
  // An empty PATH and an empty directory give bash, empty entries in "::dir:" are skipped, and
  // neither a non-executable file nor a directory named pwsh counts.
  for (const auto& c : cases) EXPECT_EQ(shellNameOnPath(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace varnix
