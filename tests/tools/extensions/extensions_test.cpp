// Skills and plugins: names, files, loading from both places, the tools that
// create and use them, and plugins run by their real interpreters.
#include "tools/extensions/extensions.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/context.h"
#include "platform/process_path.h"
#include "tools/pictures/picture_fixtures.h"
#include "support/temp_dir.h"
#include "tools/toolbox.h"

namespace varnix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Defs() is rebuilt on each call, so this reflects the skills, plugins, mode and restrictions in
// effect right now.
bool offers(const Toolbox& tb, const std::string& name) {
  const std::vector<ToolDef> defs = tb.Defs();
  return std::any_of(defs.begin(), defs.end(), [&](const ToolDef& d) { return d.Function.Name == name; });
}

// A toolbox over a temporary project, with its own data folder, that records
// every permission question and answers with a scripted decision.
struct ExtRig {
  TempDir data;
  TempDir project;
  // Declared after data, so data's folder exists when XDG_CONFIG_HOME is pointed at it. The global
  // extension folder then lies at data/varnix.
  ScopedEnv home{"XDG_CONFIG_HOME", data.path().c_str()};
  Toolbox tb;
  std::vector<PermRequest> asked;
  // Ask returns the current value of this field, so a test can change the answer between calls.
  PermAnswer answer{Decision::Once, ""};

  ExtRig() {
    tb.Root = project.path().string();
    tb.Ask = [this](const PermRequest& r) {
      asked.push_back(r);
      return answer;
    };
  }
  fs::path global(const std::string& kind) const { return data / "varnix" / kind; }
  fs::path local(const std::string& kind) const { return project / ".varnix" / kind; }
  // Returns the text the model would see. Failures come back as text starting with "FEHLER: "
  // rather than as an error.
  std::string run(const std::string& tool, const json& args, const Context& ctx = Context()) {
    return modelText(tb.Run(ctx, tool, args.dump()));
  }
};

TEST(ExtensionNames, Rule) {
  struct Case {
    std::string name;
    bool ok;
  };
  // The accepted names show the rules. Letters must be lowercase, and ä, ö, ü and ß are allowed
  // but é is not. A name may start with a digit but not with - or _, and slashes, dots and spaces
  // are refused. The limit is 40 characters, not bytes: "ä" plus 39 'a' is 41 bytes and still
  // accepted.
  const std::vector<Case> cases = {
      {"webseite-pruefen", true}, {"a", true},          {"9tage", true},        {"größe_ändern", true},
      {"Webseite", false},        {"", false},          {"-start", false},      {"_start", false},
      {"../x", false},            {"a/b", false},       {"mit leer", false},    {std::string(40, 'a'), true},
      {std::string(41, 'a'), false}, {"ä" + std::string(39, 'a'), true}, {"é", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isExtName(c.name), c.ok) << c.name;
}

TEST(ExtensionNames, CleanName) {
  // Surrounding spaces are trimmed, letters are lowercased, and each run of inner spaces becomes
  // one separator.
  EXPECT_EQ(cleanName("  Webseite   Prüfen ", "-").value(), "webseite-prüfen");
  EXPECT_EQ(cleanName("Wetter Holen", "_").value(), "wetter_holen");
  const std::string refused = "name darf nur Kleinbuchstaben, Ziffern, - und _ enthalten, höchstens 40 Zeichen";
  // Characters that cleaning does not turn into the separator, such as '/' and '.', make the name
  // invalid. Every such case gives the same message.
  for (const char* bad : {"", "a/b", "x.y", "../x", "-a"}) {
    auto r = cleanName(bad, "-");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), refused);
  }
}

TEST(SkillFiles, Parsing) {
  struct Case {
    std::string file;
    std::string description;
    std::string text;
  };
  // The cases show the skill file rules. A closed front matter supplies the description, and the
  // text starts after it with leading blank lines dropped. Without front matter, the first line
  // minus any "#" is the description and the whole file is the text. A ">" value folds its
  // indented lines with spaces. Quotes are removed, and a later key overrides an earlier one. An
  // empty front matter falls back to the first text line. An unclosed one counts as no front
  // matter at all.
  const std::vector<Case> cases = {
      {"---\nname: x\ndescription: Prüft Seiten\n---\n\nSchritt eins", "Prüft Seiten", "Schritt eins"},
      {"# Deploy-Anleitung\nErst bauen", "Deploy-Anleitung", "# Deploy-Anleitung\nErst bauen"},
      {"---\ndescription: >\n  erste Zeile\n  zweite Zeile\n---\nText", "erste Zeile zweite Zeile", "Text"},
      {"---\ndescription: \"in Anführung\"\ndescription: 'spätere gewinnt'\n---\nT", "spätere gewinnt", "T"},
      {"---\n---\nnur Text", "nur Text", "nur Text"},
      {"---\nname: ohne Ende\nText", "---", "---\nname: ohne Ende\nText"},
  };
  for (const Case& c : cases) {
    const Skill s = parseSkill("x", c.file);
    EXPECT_EQ(s.description, c.description) << c.file;
    EXPECT_EQ(s.text, c.text) << c.file;
    EXPECT_EQ(s.name, "x");
  }
  const Skill longOne = parseSkill("x", "description: egal\n" + std::string(500, 'w'));
  // The description is capped at 300 bytes, however long the file is.
  EXPECT_LE(longOne.description.size(), 300u);
  // The written file has front matter with name and description, one blank line, then the trimmed
  // content with exactly one final newline.
  EXPECT_EQ(skillFileText("x", "Kurz", "\n  Tu das.  \n"), "---\nname: x\ndescription: Kurz\n---\n\nTu das.\n");
}

TEST(PluginCheck, NormalisesAndRefuses) {
  Plugin p;
  p.name = "wetter";
  p.language = "js";
  // The description's whitespace, newlines included, is collapsed to single spaces.
  p.description = "  Holt   das\n Wetter ";
  p.code = "console.log(1)";
  // Type names are matched without regard to case, and aliases map to the stored types: Text
  // becomes text, Integer becomes zahl, and bool becomes ja_nein. A parameter's description keeps
  // only its first line.
  p.params = {{"ort", "Text", "Der Ort\nzweite Zeile", true}, {"tage", "Integer", "", false},
              {"genau", "bool", "", false}};
  ASSERT_TRUE(p.check());
  EXPECT_EQ(p.description, "Holt das Wetter");
  EXPECT_EQ(p.params[0].type, "text");
  EXPECT_EQ(p.params[0].description, "Der Ort");
  EXPECT_EQ(p.params[1].type, "zahl");
  EXPECT_EQ(p.params[2].type, "ja_nein");

  // def() prefixes the tool name with "plugin_" and maps zahl to number and ja_nein to boolean.
  // Only the parameters marked required are listed as required.
  const ToolDef def = p.def();
  EXPECT_EQ(def.Function.Name, "plugin_wetter");
  EXPECT_EQ(def.Function.Parameters["properties"]["tage"]["type"], "number");
  EXPECT_EQ(def.Function.Parameters["properties"]["genau"]["type"], "boolean");
  EXPECT_EQ(def.Function.Parameters["required"], json::array({"ort"}));

  struct Case {
    std::function<void(Plugin&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {[](Plugin& x) { x.language = "ruby"; }, "language muss js, powershell oder python sein"},
      {[](Plugin& x) { x.code = "  "; }, "description und code dürfen nicht leer sein"},
      {[](Plugin& x) { x.code = std::string(20001, 'x'); }, "code ist zu lang, höchstens 20000 Zeichen"},
      {[](Plugin& x) { x.params.assign(13, PluginParam{"a", "text", "", false}); }, "höchstens 12 Angaben (params)"},
      {[](Plugin& x) { x.params = {{"1a", "text", "", false}}; },
       "params: \"1a\" ist kein gültiger Name, nur Buchstaben ohne Umlaute, Ziffern und _"},
      {[](Plugin& x) { x.params = {{"größe", "text", "", false}}; },
       "params: \"größe\" ist kein gültiger Name, nur Buchstaben ohne Umlaute, Ziffern und _"},
  };
  for (const Case& c : cases) {
    // Each case starts from the valid plugin above and makes one change, so that change alone
    // causes the refusal.
    Plugin bad = p;
    c.change(bad);
    auto checked = bad.check();
    ASSERT_FALSE(checked) << c.error;
    EXPECT_EQ(checked.error().text(), c.error);
  }
}

TEST(ExtensionLoading, BothPlacesWithPrecedenceAndLimits) {
  ExtRig rig;
  writeFile(rig.global("skills") / "webseite-pruefen" / "SKILL.md", "---\ndescription: global\n---\nG");
  writeFile(rig.global("skills") / "Webseite" / "SKILL.md", "groß geschrieben");
  writeFile(rig.global("skills") / "leer" / "SKILL.md", "   \n");
  writeFile(rig.local("skills") / "webseite-pruefen" / "SKILL.md", "---\ndescription: projekt\n---\nP");
  writeFile(rig.local("skills") / "nur-hier" / "SKILL.md", "# Nur hier\nText");
  // The uppercase folder name and the whitespace-only file are skipped. For the name found in both
  // places, the global skill is kept and the project copy is dropped.
  const Extensions ext = rig.tb.loadExtensions();
  ASSERT_EQ(ext.skills.size(), 2u);
  // Global skills come first, then project skills.
  EXPECT_EQ(ext.skills[0].name, "webseite-pruefen");
  EXPECT_EQ(ext.skills[0].description, "global") << "the data folder's skill hides the project's";
  EXPECT_FALSE(ext.skills[0].project);
  EXPECT_EQ(ext.skills[1].name, "nur-hier");
  EXPECT_TRUE(ext.skills[1].project);
  // folder names the global data folder, not the project folder.
  EXPECT_EQ(ext.folder, (rig.data / "varnix").string());
  EXPECT_EQ(ext.prompt(),
            "\nSkills sind fertige Anleitungen. Passt eine zur Aufgabe, lade sie zuerst mit use_skill und halte dich "
            "daran:\n- webseite-pruefen: global\n- nur-hier: Nur hier");

  // Together with the two already loaded, this makes 43 candidates, and loading keeps only 40.
  for (int i = 0; i < 41; ++i) {
    writeFile(rig.global("skills") / ("s" + std::to_string(100 + i)) / "SKILL.md", "Text");
  }
  EXPECT_EQ(rig.tb.loadExtensions().skills.size(), 40u);
}

TEST(ExtensionLoading, HostileFilesAreSkippedAndLeftAlone) {
  ExtRig rig;
  TempDir outside;
  writeFile(outside / "SKILL.md", "geheim von draußen");
  writeFile(outside / "plugin.json", R"({"description":"d","language":"js","name":"x","params":[]})");
  writeFile(outside / "code.js", "console.log(1)");
  const fs::path plugins = rig.local("plugins");
  const fs::path skills = rig.local("skills");

  fs::create_directories(skills);
  // The symlink leads to a folder outside the project whose files are otherwise valid. It is still
  // skipped.
  fs::create_symlink(outside.path(), skills / "link-raus");
  // Both files are skipped: one for its size and one for the NUL byte, which marks it as binary.
  writeFile(skills / "riesig" / "SKILL.md", std::string(50000, 'x'));
  writeFile(skills / "binaer" / "SKILL.md", std::string("a\0b", 3));
  fs::create_directories(skills / "fifo");
  // Opening a FIFO for reading would wait for a writer. The timing check below shows the loader
  // never blocks on it.
  ASSERT_EQ(::mkfifo((skills / "fifo" / "SKILL.md").c_str(), 0600), 0);

  auto plugin = [&](const std::string& name, const std::string& file, const std::string& code) {
    writeFile(plugins / name / "plugin.json", file);
    writeFile(plugins / name / "code.js", code);
  };
  std::string thirteen = R"({"description":"d","language":"js","params":[)";
  // Builds params p0 to p12, one over the limit of 12.
  for (int i = 0; i < 13; ++i) thirteen += std::string(i ? "," : "") + R"({"name":"p)" + std::to_string(i) + R"("})";
  thirteen += "]}";
  plugin("dreizehn", thirteen, "1");
  plugin("kaputt", "{nicht json", "1");
  plugin("ruby", R"({"description":"d","language":"ruby","params":[]})", "1");
  // This plugin.json has no name field, and its name comes from the folder. It is the only plugin
  // that should load.
  plugin("gut", R"({"description":"tut gut","language":"js","params":[]})", "console.log('gut')");
  fs::create_directories(plugins / "fifo-code");
  writeFile(plugins / "fifo-code" / "plugin.json", R"({"description":"d","language":"js","params":[]})");
  ASSERT_EQ(::mkfifo((plugins / "fifo-code" / "code.js").c_str(), 0600), 0);
  fs::create_directories(plugins);
  fs::create_symlink(outside.path(), plugins / "link-raus");

  const auto started = std::chrono::steady_clock::now();
  const Extensions ext = rig.tb.loadExtensions();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "a FIFO must not block the loader";
  EXPECT_TRUE(ext.skills.empty());
  // The bad JSON, the ruby plugin, the 13 params, the FIFO code file and the symlinked folder are
  // all dropped, leaving only "gut".
  ASSERT_EQ(ext.plugins.size(), 1u);
  EXPECT_EQ(ext.plugins[0].name, "gut");
  EXPECT_TRUE(fs::exists(plugins / "kaputt" / "plugin.json")) << "damaged files are never deleted";
  EXPECT_TRUE(fs::exists(skills / "riesig" / "SKILL.md"));
}

// Servers check function names against ^[a-zA-Z0-9_-]{1,64}$; one such tool
// name makes them refuse every request.
TEST(ExtensionLoading, PluginFolderWithUmlautIsSkippedWithANote) {
  ExtRig rig;
  for (const char* name : {"größe", "wetter"}) {
    // The same files under two folder names: only the folder name decides which one is skipped.
    writeFile(rig.global("plugins") / name / "plugin.json", R"({"description":"d","language":"js","params":[]})");
    writeFile(rig.global("plugins") / name / "code.js", "console.log(1)");
  }
  const Extensions ext = rig.tb.loadExtensions();
  ASSERT_EQ(ext.plugins.size(), 1u);
  EXPECT_EQ(ext.plugins[0].name, "wetter");
  // Skipped plugin folders leave a note for the user instead of failing silently, and the note is
  // also part of the JSON form.
  EXPECT_EQ(ext.notes, std::vector<std::string>{"Plugin-Ordner „größe“ übersprungen: Plugin-Namen dürfen keine "
                                                "Umlaute enthalten. Benenne den Ordner um, dann ist das Werkzeug "
                                                "wieder da."});
  EXPECT_EQ(toJson(ext)["notes"], nlohmann::ordered_json(ext.notes));
  EXPECT_TRUE(fs::exists(rig.global("plugins") / "größe" / "code.js")) << "the folder itself stays";
}

TEST(ExtensionLoading, ReadSmallErrors) {
  TempDir dir;
  writeFile(dir / "gross.md", std::string(101, 'x'));
  writeFile(dir / "bom.md", "\xEF\xBB\xBFzeile\r\nzwei");
  // 101 bytes against a limit of 100 gives the same error as passing a directory.
  EXPECT_EQ(readSmall(dir / "gross.md", 100).error().text(), "zu groß oder keine Datei");
  EXPECT_EQ(readSmall(dir.path(), 100).error().text(), "zu groß oder keine Datei");
  // A UTF-8 byte order mark is removed and CR LF becomes LF.
  EXPECT_EQ(readSmall(dir / "bom.md", 100).value(), "zeile\nzwei");
  // A missing file gives the NotFound kind, so callers can tell it apart from a file that is too
  // large.
  EXPECT_TRUE(readSmall(dir / "fehlt.md", 100).error().is(ErrorKind::NotFound));
}

TEST(SkillTools, CreateUseAndCall) {
  ExtRig rig;
  // use_skill is offered only when at least one skill exists.
  EXPECT_FALSE(offers(rig.tb, "use_skill")) << "no skill, no use_skill";

  std::string out = rig.run("create_skill", {{"name", "Seiten Prüfen"},
                                             {"description", "Prüft   Seiten"},
                                             {"content", "Erst laden,\r\ndann schauen."}});
  // The name is cleaned with "-" as the separator, the description's spaces are collapsed, and CR
  // LF in the content becomes LF.
  EXPECT_EQ(out, "Skill „seiten-prüfen“ gespeichert, gilt in allen Projekten. Der Nutzer kann ihn mit /seiten-prüfen "
                 "aufrufen, du mit use_skill.");
  ASSERT_EQ(rig.asked.size(), 1u);
  EXPECT_EQ(rig.asked[0].Kind, "extension");
  EXPECT_EQ(rig.asked[0].Title, "Neuen Skill „seiten-prüfen“ anlegen");
  EXPECT_EQ(rig.asked[0].Command, "Gilt in allen Projekten. Die KI hält sich künftig daran.");
  // NoAlways means this question offers no lasting permission, so every skill creation asks again.
  EXPECT_TRUE(rig.asked[0].NoAlways);
  EXPECT_EQ(readFile(rig.global("skills") / "seiten-prüfen" / "SKILL.md"),
            "---\nname: seiten-prüfen\ndescription: Prüft Seiten\n---\n\nErst laden,\ndann schauen.\n");
  EXPECT_TRUE(offers(rig.tb, "use_skill"));

  // With project set to true, the copy goes to the project folder. No file exists there yet, so
  // the question says "anlegen" (create).
  rig.run("create_skill", {{"name", "seiten-prüfen"}, {"description", "neu"}, {"content", "x"}, {"project", true}});
  EXPECT_EQ(rig.asked.back().Title, "Neuen Skill „seiten-prüfen“ anlegen") << "the project copy is a new file";
  // Writing the global skill again finds an existing file. The question says "ändern" (change) and
  // carries the old content in Old.
  rig.run("create_skill", {{"name", "seiten-prüfen"}, {"description", "neu"}, {"content", "y"}});
  EXPECT_EQ(rig.asked.back().Title, "Skill „seiten-prüfen“ ändern");
  EXPECT_FALSE(rig.asked.back().Old.empty());

  // Spaces and a leading "/" are removed and the name is lowercased. The returned text is "y",
  // from the global file, although the project copy holds "x".
  EXPECT_EQ(rig.run("use_skill", {{"name", " /Seiten-Prüfen "}}), "Anleitung seiten-prüfen:\n\ny");
  EXPECT_EQ(rig.run("use_skill", {{"name", "gibts-nicht"}}),
            "FEHLER: Skill \"gibts-nicht\" gibt es nicht. Vorhanden: seiten-prüfen");
  // Only a message that starts with "/" and a known skill name becomes a skill call. The rest of
  // the message is left for the model as the details.
  EXPECT_EQ(rig.tb.skillCall("/seiten-prüfen für die Startseite"),
            "Der Nutzer hat den Skill seiten-prüfen aufgerufen. Halte dich an diese Anleitung, der Rest seiner "
            "Nachricht sind die Angaben dazu:\ny");
  EXPECT_EQ(rig.tb.skillCall("bitte /seiten-prüfen"), "");
  EXPECT_EQ(rig.tb.skillCall("/unbekannt"), "");

  rig.answer = PermAnswer{Decision::Refuse, ""};
  const std::string refused = rig.run("create_skill", {{"name", "zwei"}, {"description", "d"}, {"content", "c"}});
  EXPECT_TRUE(refused.starts_with("FEHLER: Der Nutzer hat abgelehnt")) << refused;
  // A refused creation writes nothing, not even the folder.
  EXPECT_FALSE(fs::exists(rig.global("skills") / "zwei"));

  EXPECT_EQ(rig.run("create_skill", {{"name", "x"}, {"description", " "}, {"content", "c"}}),
            "FEHLER: description und content dürfen nicht leer sein");
  // 40000 characters of content exceed the allowed length.
  EXPECT_EQ(rig.run("create_skill", {{"name", "x"}, {"description", "d"}, {"content", std::string(40000, 'c')}}),
            "FEHLER: Die Anleitung ist zu lang. Kürze sie auf das Wesentliche");
}

TEST(SkillTools, ChatAreaStoresForAllProjects) {
  ExtRig rig;
  // In this restricted toolbox, create_skill ignores project: true and stores the skill globally.
  rig.tb.restrictTo({"create_skill", "use_skill"}, true);
  rig.run("create_skill", {{"name", "x"}, {"description", "d"}, {"content", "c"}, {"project", true}});
  EXPECT_TRUE(fs::exists(rig.global("skills") / "x" / "SKILL.md"));
  EXPECT_FALSE(fs::exists(rig.local("skills")));
}

TEST(PluginTools, CreateRefusals) {
  ExtRig rig;
  struct Case {
    json args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{{"name", "größe"}, {"description", "d"}, {"language", "js"}, {"code", "1"}},
       "FEHLER: name darf keine Umlaute enthalten"},
      {{{"name", "x"}, {"description", "d"}, {"language", "ruby"}, {"code", "1"}},
       "FEHLER: language muss js, powershell oder python sein"},
      {{{"name", "x"}, {"description", "d"}, {"language", "js"}, {"code", "1"},
        {"params", json::array({{{"name", "a b"}, {"type", "text"}}})}},
       "FEHLER: params: \"a b\" ist kein gültiger Name, nur Buchstaben ohne Umlaute, Ziffern und _"},
  };
  for (const Case& c : cases) EXPECT_EQ(rig.run("create_plugin", c.args), c.want) << c.args.dump();
  // All three are refused by validation alone, so the user is never asked.
  EXPECT_TRUE(rig.asked.empty()) << "nothing is asked before the checks pass";
  // This runs only on machines without PowerShell. "ps1" passes the language check, and creation
  // then fails because no PowerShell is found, without writing a folder.
  if (findProgram("pwsh").empty() && findProgram("powershell").empty()) {
    EXPECT_EQ(rig.run("create_plugin", {{"name", "ps"}, {"description", "d"}, {"language", "ps1"}, {"code", "1"}}),
              "FEHLER: PowerShell (pwsh) ist auf diesem PC nicht installiert");
    EXPECT_FALSE(fs::exists(rig.global("plugins") / "ps"));
  }
}

TEST(PluginTools, JavaScriptAndPythonRunWithTheirInput) {
  ExtRig rig;
  ASSERT_FALSE(findProgram("node").empty());
  const json params = json::array({{{"name", "ort"}, {"type", "text"}, {"description", "Ort"}, {"required", true}},
                                   {{"name", "tage"}, {"type", "Integer"}, {"description", "Tage"}},
                                   {{"name", "genau"}, {"type", "bool"}, {"description", "genau?"}}});
  // The name is cleaned with "_" as the separator, and "JavaScript" is accepted as the js
  // language.
  const std::string created = rig.run(
      "create_plugin", {{"name", "Wetter Holen"},
                        {"description", "Holt das Wetter"},
                        {"language", "JavaScript"},
                        {"params", params},
                        {"code", "console.log(eingabe.ort, eingabe.tage + 1, typeof eingabe.genau, process.cwd())"}});
  EXPECT_TRUE(created.starts_with("Plugin gespeichert, gilt in allen Projekten. Das neue Werkzeug heißt "
                                  "plugin_wetter_holen und ist sofort da."))
      << created;
  EXPECT_EQ(rig.asked.back().Title, "Neues Plugin „wetter_holen“ anlegen");
  EXPECT_EQ(rig.asked.back().Command, "Holt das Wetter\nGilt in allen Projekten. Vor dem Ausführen wird wieder gefragt.");
  // The question names code.js, the file the plugin's code is stored in.
  EXPECT_EQ(rig.asked.back().Path, "code.js");
  const json stored = json::parse(readFile(rig.global("plugins") / "wetter_holen" / "plugin.json"));
  EXPECT_EQ(stored["params"][1]["type"], "zahl");
  // The stored JSON is indented by two spaces, with "description" as its first key.
  EXPECT_TRUE(readFile(rig.global("plugins") / "wetter_holen" / "plugin.json").starts_with("{\n  \"description\""));

  const auto defs = rig.tb.Defs();
  // A new plugin's tool is appended at the end of Defs and is available without reloading.
  ASSERT_EQ(defs.back().Function.Name, "plugin_wetter_holen");
  EXPECT_EQ(defs.back().Function.Parameters["properties"]["tage"]["type"], "number");

  // Arguments are repaired against the plugin's own definition: "2" becomes a number.
  const std::string out = rig.run("plugin_wetter_holen", {{"ort", "Köln"}, {"tage", "2"}, {"genau", true}});
  EXPECT_EQ(out, "Exit-Code: 0\nKöln 3 boolean " + rig.project.path().string());
  // Running a plugin asks a separate question of kind "plugin", with the plugin name in Host.
  EXPECT_EQ(rig.asked.back().Kind, "plugin");
  EXPECT_EQ(rig.asked.back().Title, "Plugin „wetter_holen“ ausführen");
  EXPECT_EQ(rig.asked.back().Host, "wetter_holen");
  // A call missing the required "ort" is refused, and the error names the missing parameter.
  const std::string missing = rig.run("plugin_wetter_holen", {{"tage", 1}});
  EXPECT_TRUE(missing.starts_with("FEHLER: ")) << missing;
  EXPECT_NE(missing.find("ort"), std::string::npos) << missing;

  rig.run("create_plugin", {{"name", "rechnen"},
                            {"description", "Rechnet"},
                            {"language", "py"},
                            {"params", json::array({{{"name", "a"}, {"type", "zahl"}}})},
                            {"code", "print(eingabe['a'] * 2, 'ä')"},
                            {"project", true}});
  // "py" selects Python. With project set, the code is stored as code.py in the project folder.
  EXPECT_TRUE(fs::exists(rig.local("plugins") / "rechnen" / "code.py"));
  EXPECT_EQ(rig.run("plugin_rechnen", {{"a", 21}}), "Exit-Code: 0\n42 ä");
}

TEST(PluginTools, PicturesAPluginWritesAreShown) {
  ExtRig rig;
  // Answering Always lets each later run of the same code go ahead without a new question.
  rig.answer = PermAnswer{Decision::Always, ""};
  writeFile(rig.project / "vorlage.png", makePng(2, 2, std::vector<Rgba>(4, Rgba{200, 10, 10, 255})));
  rig.run("create_plugin", {{"name", "bild"},
                            {"description", "Macht ein Bild"},
                            {"language", "python"},
                            {"code", "import shutil\nshutil.copy('vorlage.png', 'neu.png')\nprint('neu.png')"}});
  // The plugin prints the path of a picture it wrote. The result carries that picture as a JPEG
  // data URL, although the source file is a PNG.
  const ToolResult out = rig.tb.Run(Context(), "plugin_bild", "{}");
  EXPECT_TRUE(out.Text.starts_with("Exit-Code: 0\nneu.png")) << out.Text;
  ASSERT_EQ(out.Pictures.size(), 1u) << out.Text;
  EXPECT_TRUE(out.Pictures[0].starts_with("data:image/jpeg;base64,"));

  rig.tb.restrictTo({"create_plugin"}, true);
  // After the toolbox is restricted, the same run returns no pictures.
  EXPECT_TRUE(rig.tb.Run(Context(), "plugin_bild", "{}").Pictures.empty()) << "the chat area collects no pictures";
}

TEST(PluginTools, AlwaysHoldsForTheSameCodeOnly) {
  ExtRig rig;
  auto create = [&](const std::string& code) {
    // The creation question is always answered Once, so only the run answers below can grant
    // Always.
    rig.answer = PermAnswer{Decision::Once, ""};
    rig.run("create_plugin", {{"name", "echo"}, {"description", "d"}, {"language", "js"}, {"code", code}});
  };
  create("console.log('eins')");
  rig.answer = PermAnswer{Decision::Always, ""};
  EXPECT_EQ(rig.run("plugin_echo", json::object()), "Exit-Code: 0\neins");
  const size_t asked = rig.asked.size();
  EXPECT_EQ(rig.run("plugin_echo", json::object()), "Exit-Code: 0\neins");
  // A second run of unchanged code asks nothing, because Always was remembered.
  EXPECT_EQ(rig.asked.size(), asked) << "\"immer\" holds for the same code";

  create("console.log('zwei')");
  EXPECT_EQ(rig.asked.back().Title, "Plugin „echo“ ändern");
  // Old holds the stored code, which ends in a newline.
  EXPECT_EQ(rig.asked.back().Old, "console.log('eins')\n");
  const size_t afterChange = rig.asked.size();
  rig.answer = PermAnswer{Decision::Refuse, ""};
  EXPECT_TRUE(rig.run("plugin_echo", json::object()).starts_with("FEHLER: Der Nutzer hat abgelehnt"));
  // After the code changes, the earlier Always no longer applies and the run asks again.
  EXPECT_EQ(rig.asked.size(), afterChange + 1) << "changed code asks again";

  rig.tb.SetMode("plan");
  // In plan mode, runPlugin refuses before running, and the plugin's tool is no longer offered.
  EXPECT_EQ(rig.tb.runPlugin(Context(), "{}", *rig.tb.plugin("plugin_echo")).error().text(),
            "Der Nutzer hat den Planungsmodus eingestellt: nur lesen und planen. Beschreibe den Plan, statt etwas zu "
            "ändern");
  EXPECT_FALSE(offers(rig.tb, "plugin_echo"));
}

TEST(PluginTools, InputLimitHugeOutputAndStopWithChildren) {
  ExtRig rig;
  rig.answer = PermAnswer{Decision::Always, ""};
  rig.run("create_plugin", {{"name", "viel"},
                            {"description", "d"},
                            {"language", "python"},
                            {"code", "import sys\nsys.stdout.write('x' * 10_000_000)\nprint('ENDE')"}});
  const std::string big = rig.run("plugin_viel", json::object());
  // The 10 MB of output is cut to MaxOutput, with up to 600 bytes allowed for the header and the
  // cut mark.
  EXPECT_LE(big.size(), rig.tb.MaxOutput + 600);
  EXPECT_NE(big.find("ENDE"), std::string::npos) << "the tail is kept";

  // Raw input of 30001 characters is one over the limit and is refused.
  EXPECT_EQ(rig.tb.runPlugin(Context(), std::string(30001, 'x'), *rig.tb.plugin("plugin_viel")).error().text(),
            "Die Eingabe ist zu lang, höchstens 30000 Zeichen");

  // A plugin that starts a child and loops: a stop ends both.
  const fs::path pidFile = rig.project / "kind.pid";
  rig.run("create_plugin",
          {{"name", "schleife"},
           {"description", "d"},
           {"language", "js"},
           {"code", "const c=require('child_process').spawn('sleep',['300']);const fs=require('fs');"
                    "fs.writeFileSync('kind.neu',String(c.pid));fs.renameSync('kind.neu','kind.pid');for(;;){}"}});
  const Context ctx = Context().withCancel();
  // Stopped once the child runs (a slow machine may take a while to start node).
  std::atomic<std::chrono::steady_clock::time_point> cancelledAt{};
  std::thread stopper([&] {
    // The loop waits up to 2400 × 25 ms, or 60 s, for the child to start, then cancels either way.
    for (int i = 0; i < 2400 && !fs::exists(pidFile); ++i) std::this_thread::sleep_for(25ms);
    cancelledAt = std::chrono::steady_clock::now();
    ctx.cancel();
  });
  const std::string stopped = rig.run("plugin_schleife", json::object(), ctx);
  stopper.join();
  // The stop must take effect within 10 s of the cancel, even though the plugin is busy in an
  // endless loop.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt.load(), 10s);
  EXPECT_EQ(stopped, "FEHLER: vom Nutzer abgebrochen");
  ASSERT_TRUE(fs::exists(pidFile));
  const pid_t child = std::stoi(readFile(pidFile));
  bool gone = false;
  // Polls up to 100 × 20 ms, or 2 s, for the child to end.
  for (int i = 0; i < 100 && !gone; ++i) {
    // A zombie no longer runs; its reaping is up to whoever adopted it.
    const std::string stat = ::kill(child, 0) == 0 ? readFile("/proc/" + std::to_string(child) + "/stat") : "";
    // ") Z" is the zombie state, which follows the command name in parentheses in /proc stat. An
    // empty stat means the process is already gone.
    gone = stat.empty() || stat.find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone) << "the plugin's child ends with it";
}

}  // namespace
}  // namespace varnix::testing
