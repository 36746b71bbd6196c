#include "tools/toolbox.h"

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "support/temp_dir.h"
#include "tools/tool_args.h"

namespace varnix {
namespace {

std::vector<std::string> names(const std::vector<ToolDef>& defs) {
  std::vector<std::string> out;
  for (const auto& d : defs) out.push_back(d.Function.Name);
  return out;
}

bool offers(const Toolbox& tb, const std::string& name) {
  for (const auto& d : tb.Defs()) {
    if (d.Function.Name == name) return true;
  }
  return false;
}

// Records every permission question and answers with a scripted decision.
struct Asker {
  std::vector<PermRequest> asked;
  PermAnswer answer{Decision::Once, ""};
  AskFunc fn() {
    return [this](const PermRequest& r) {
      asked.push_back(r);
      return answer;
    };
  }
};

TEST(ToolboxDefs, CodingSessionOffersEverythingLoadable) {
  Toolbox tb;
  auto got = names(tb.Defs());
  std::vector<std::string> want;
  for (const auto& d : allDefs()) {
    const std::string& n = d.Function.Name;
    if (n != "use_skill" && n != "explore" && n != "load_tools") want.push_back(n);
  }
  EXPECT_EQ(got, want) << "no skills, no explorer, nothing hidden so nothing to load";
  tb.setExplorer([](const Context&, const std::string&) -> Result<std::string> { return std::string("x"); });
  EXPECT_TRUE(offers(tb, "explore"));
}

TEST(ToolboxDefs, PlanModeDropsChangingTools) {
  Toolbox tb;
  tb.SetMode("plan");
  for (const auto& name : names(tb.Defs())) EXPECT_FALSE(changingTools().contains(name)) << name;
  EXPECT_TRUE(offers(tb, "read_file"));
  EXPECT_TRUE(offers(tb, "update_plan"));
}

TEST(ToolboxDefs, ChatSessionOffersOnlyChatTools) {
  Toolbox tb;
  tb.restrictTo(chatTools(), true);
  tb.setExplorer([](const Context&, const std::string&) -> Result<std::string> { return std::string("x"); });
  EXPECT_EQ(names(tb.Defs()),
            (std::vector<std::string>{"web_search", "web_fetch", "ask_user", "create_skill", "create_plugin"}));
  EXPECT_TRUE(tb.allowed("plugin_wetter"));
  EXPECT_TRUE(tb.restricted());
  EXPECT_TRUE(tb.chatArea());
  tb.restrictTo(scoutTools(), false);
  EXPECT_FALSE(tb.allowed("plugin_wetter"));
  EXPECT_FALSE(tb.chatArea());
  EXPECT_FALSE(Toolbox().restricted());
}

TEST(ToolboxDefs, SearchSwitchedOffHidesOnlyWebSearch) {
  Toolbox tb;
  tb.Search.Provider = "aus";
  EXPECT_FALSE(offers(tb, "web_search"));
  EXPECT_TRUE(offers(tb, "web_fetch"));
}

TEST(ToolboxDefs, HiddenGroupsRevealAndLoad) {
  Toolbox tb;
  tb.Hide({"git", "web", "unbekannt"});
  EXPECT_FALSE(offers(tb, "git_status"));
  EXPECT_FALSE(offers(tb, "web_fetch"));
  EXPECT_TRUE(offers(tb, "create_skill"));
  EXPECT_TRUE(offers(tb, "load_tools"));
  tb.Reveal("Bitte mach einen Commit der Änderungen");
  EXPECT_TRUE(offers(tb, "git_commit"));
  EXPECT_FALSE(offers(tb, "web_search"));
  tb.Reveal("schau auf https://example.org nach");
  EXPECT_TRUE(offers(tb, "web_search"));
  EXPECT_TRUE(offers(tb, "load_tools")) << "the unknown name stays in the set but hides nothing";
  tb.Hide({});
  EXPECT_FALSE(offers(tb, "load_tools"));
}

TEST(ToolboxDefs, GroupTriggers) {
  struct Case {
    std::string text;
    std::string group;
    bool reveals;
  };
  const Case cases[] = {
      {"git status zeigen", "git", true},     {"neuer Branch", "git", true},
      {"digital", "git", false},              {"Bau mir ein Plugin", "bauen", true},
      {"merk dir das", "bauen", true},        {"die tools", "bauen", true},
      {"toolset", "bauen", false},            {"im Netzwerk suchen", "web", false},
      {"such mal im netz danach", "web", true}, {"online shop", "web", true},
      {"www.beispiel.de", "web", true},       {"recherchiere", "web", true},
  };
  for (const auto& c : cases) {
    Toolbox tb;
    tb.Hide({c.group});
    tb.Reveal(c.text);
    EXPECT_EQ(!tb.isHidden(toolGroups().at(c.group).front()), c.reveals) << c.text;
  }
}

TEST(ToolboxRun, RefusalsAndNormalisedNames) {
  Toolbox tb;
  Asker asker;
  tb.Ask = asker.fn();
  EXPECT_EQ(modelText(tb.Run(Context(), "erfunden", "{}")), "FEHLER: unbekanntes Werkzeug \"erfunden\"");
  tb.SetMode("plan");
  EXPECT_EQ(modelText(tb.Run(Context(), "write_file", R"({"path": "a.txt", "content": "x"})")),
            "FEHLER: " + std::string(kPlanRefusal));
  EXPECT_TRUE(asker.asked.empty());
  tb.SetMode("fragen");
  tb.restrictTo(chatTools(), true);
  EXPECT_EQ(modelText(tb.Run(Context(), "read_file", R"({"path": "a.txt"})")), "FEHLER: Werkzeug \"read_file\" gibt es hier nicht");
  EXPECT_EQ(modelText(tb.Run(Context(), "explore", R"({"question": "wo?"})")),
            "FEHLER: Werkzeug \"explore\" gibt es hier nicht");
}

// The outcome is typed; only the model's text carries "FEHLER: ".
TEST(ToolboxRun, OutcomeOfACall) {
  testing::TempDir root;
  Toolbox tb;
  tb.Root = root.path().string();
  tb.Shell = {"bash", "--noprofile", "--norc", "-c"};
  Asker asker;
  tb.Ask = asker.fn();
  struct Case {
    std::string mode;
    Decision answer;
    std::string tool;
    std::string args;
    ToolOutcome outcome;
    bool failed;
    std::string textStart;
  };
  const std::vector<Case> cases = {
      {"fragen", Decision::Once, "write_file", R"({"path": "a.txt", "content": "x"})", ToolOutcome::Done, false,
       ""},
      {"fragen", Decision::Refuse, "write_file", R"({"path": "b.txt", "content": "x"})", ToolOutcome::Refused, true,
       "Der Nutzer hat abgelehnt."},
      {"plan", Decision::Once, "write_file", R"({"path": "c.txt", "content": "x"})", ToolOutcome::Refused, true,
       std::string(kPlanRefusal)},
      {"fragen", Decision::Once, "read_file", R"({"path": "fehlt.txt"})", ToolOutcome::Failed, true, ""},
      {"fragen", Decision::Once, "erfunden", "{}", ToolOutcome::Failed, true, "unbekanntes Werkzeug"},
      {"auto", Decision::Once, "run_command", R"({"command": "exit 3"})", ToolOutcome::Done, true, "Exit-Code: 3\n"},
      {"auto", Decision::Once, "run_command", R"({"command": "echo FEHLER: nur Text"})", ToolOutcome::Done, false,
       "Exit-Code: 0\nFEHLER: nur Text"},
  };
  for (const Case& c : cases) {
    tb.SetMode(c.mode);
    asker.answer = {c.answer, ""};
    const ToolResult got = tb.Run(Context(), c.tool, c.args);
    EXPECT_EQ(got.Outcome, c.outcome) << c.tool << " " << c.args;
    EXPECT_EQ(got.failed(), c.failed) << c.tool << " " << c.args;
    EXPECT_TRUE(got.Text.starts_with(c.textStart)) << got.Text;
    EXPECT_EQ(modelText(got), c.outcome == ToolOutcome::Done ? got.Text : "FEHLER: " + got.Text);
  }
}

TEST(ToolboxRun, UpdatePlanCleansAndReports) {
  Toolbox tb;
  std::vector<PlanItem> shown;
  tb.OnPlan = [&](const std::vector<PlanItem>& items) { shown = items; };
  json items = json::array();
  items.push_back({{"text", "  erster Schritt\nmit zweiter Zeile"}, {"status", "DONE"}});
  items.push_back({{"text", ""}, {"status", "aktiv"}});
  for (int i = 0; i < 45; ++i) items.push_back({{"text", "Schritt " + std::to_string(i)}, {"status", "irgendwas"}});
  const std::string out = modelText(tb.Run(Context(), "functions.update_plan", json{{"items", items}}.dump()));
  EXPECT_EQ(out, "Aufgabenliste wird angezeigt.");
  ASSERT_EQ(shown.size(), 40u);
  EXPECT_EQ(shown[0], (PlanItem{"erster Schritt", "fertig"}));
  EXPECT_EQ(shown[1], (PlanItem{"Schritt 0", "offen"}));
  EXPECT_EQ(shown[39].Text, "Schritt 38");
}

TEST(ToolboxRun, LoadTools) {
  Toolbox tb;
  tb.Hide({"git", "web"});
  EXPECT_EQ(modelText(tb.Run(Context(), "load_tools", R"({"group": "web"})")), "Ab jetzt verfügbar: web_search, web_fetch");
  EXPECT_TRUE(offers(tb, "web_search"));
  EXPECT_EQ(modelText(tb.Run(Context(), "load_tools", R"({"group": "git"})")),
            "Ab jetzt verfügbar: git_status, git_diff, git_commit");
  EXPECT_FALSE(offers(tb, "load_tools"));
  EXPECT_EQ(modelText(tb.Run(Context(), "load_tools", R"({"group": "GIT"})")).rfind("FEHLER: ", 0), 0u);
}

TEST(ToolboxRun, OutputAndErrorLimits) {
  Toolbox tb;
  tb.MaxOutput = 4000;
  std::string reply;
  bool failing = false;
  tb.setExplorer([&](const Context&, const std::string&) -> Result<std::string> {
    if (failing) return fail(reply);
    return reply;
  });
  const std::string args = R"({"question": "q"})";
  reply = std::string(4500, 'a');
  EXPECT_EQ(modelText(tb.Run(Context(), "explore", args)), reply);
  reply = std::string(4499, 'a') + "ä";
  EXPECT_EQ(modelText(tb.Run(Context(), "explore", args)), std::string(4499, 'a') + "\n… (gekürzt)")
      << "an incomplete character at the cut is dropped";
  failing = true;
  reply = std::string(4000, 'e');
  EXPECT_EQ(modelText(tb.Run(Context(), "explore", args)), "FEHLER: " + reply);
  reply += "x";
  EXPECT_EQ(modelText(tb.Run(Context(), "explore", args)), "FEHLER: " + std::string(4000, 'e') + "\n… (gekürzt)");
  tb.setExplorer(nullptr);
  EXPECT_EQ(modelText(tb.Run(Context(), "explore", args)), "FEHLER: der Kundschafter ist hier nicht verfügbar");
}

TEST(Permit, ModesGrantsAndRefusals) {
  Toolbox tb;
  Asker asker;
  tb.Ask = asker.fn();
  auto req = [](std::string kind, std::string command = "", std::string path = "") {
    PermRequest r;
    r.Kind = std::move(kind);
    r.Command = std::move(command);
    r.Path = std::move(path);
    return r;
  };

  tb.SetMode("auto");
  EXPECT_TRUE(tb.permit(kKeyFiles, req("write", "", "src/main.go")).has_value());
  EXPECT_TRUE(asker.asked.empty()) << "auto mode writes ordinary files without asking";
  for (const char* protectedPath : {".github/workflows/ci.yml", "VARNIX.md", "sub/.GIT./config"}) {
    asker.asked.clear();
    asker.answer = {Decision::Always, ""};
    EXPECT_TRUE(tb.permit(kKeyFiles, req("write", "", protectedPath)).has_value());
    EXPECT_TRUE(tb.permit(kKeyFiles, req("write", "", protectedPath)).has_value());
    ASSERT_EQ(asker.asked.size(), 2u) << protectedPath << " asks every time";
    EXPECT_TRUE(asker.asked[0].NoAlways);
  }

  asker.asked.clear();
  asker.answer = {Decision::SameCommand, ""};
  ASSERT_TRUE(tb.permit(kKeyCommands, req("command", "npm test")).has_value());
  asker.answer = {Decision::Refuse, ""};
  EXPECT_TRUE(tb.permit(kKeyCommands, req("command", "npm test")).has_value());
  EXPECT_EQ(asker.asked.size(), 1u) << "the same command runs without a question";
  auto refused = tb.permit(kKeyCommands, req("command", "npm test -- --watch"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "Der Nutzer hat abgelehnt. Frag nach, was er stattdessen möchte.");
  asker.answer = {Decision::Refuse, "lieber pnpm nehmen"};
  EXPECT_EQ(tb.permit(kKeyCommands, req("command", "npm ci")).error().text(),
            "Der Nutzer hat abgelehnt und sagt: lieber pnpm nehmen");

  asker.answer = {Decision::Always, ""};
  ASSERT_TRUE(tb.permit(kKeyCommands, req("command", "make")).has_value());
  asker.asked.clear();
  EXPECT_TRUE(tb.permit(kKeyCommands, req("command", "irgendwas anderes")).has_value());
  EXPECT_TRUE(asker.asked.empty()) << "all commands granted";

  PermRequest commit = req("commit");
  commit.NoAlways = true;
  ASSERT_TRUE(tb.permit(kKeyCommit, commit).has_value());
  ASSERT_TRUE(tb.permit(kKeyCommit, commit).has_value());
  EXPECT_EQ(asker.asked.size(), 2u) << "commits ask every time";

  ASSERT_TRUE(tb.permit("web:example.org", req("web")).has_value());
  asker.asked.clear();
  EXPECT_TRUE(tb.permit("web:example.org", req("web")).has_value());
  EXPECT_TRUE(asker.asked.empty());
  EXPECT_TRUE(tb.permit("web:andere.org", req("web")).has_value());
  EXPECT_EQ(asker.asked.size(), 1u);

  tb.SetMode("plan");
  asker.asked.clear();
  for (auto key : {kKeyFiles, kKeyCommands, kKeyCommit, kKeyExtension}) {
    auto r = tb.permit(key, req("x", "make"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), kPlanRefusal);
  }
  EXPECT_TRUE(asker.asked.empty());
  EXPECT_TRUE(tb.permit("suche", req("search")).has_value());
  EXPECT_EQ(asker.asked.size(), 1u) << "web search is still asked in plan mode";
  tb.SetMode("fragen");
  asker.asked.clear();
  EXPECT_TRUE(tb.permit(kKeyCommands, req("command", "make")).has_value());
  EXPECT_TRUE(asker.asked.empty()) << "earlier grants return with the mode";
}

TEST(AskUser, CleansAsksAndAnswers) {
  Toolbox tb;
  Asker asker;
  tb.Ask = asker.fn();
  const std::string args = R"({"questions": [
      {"text": "Welche Sprache?\nzweite Zeile", "options": ["Go", {"name": "Rust", "description": "schnell"},
                                                             "{\"label\": \"Zig\"}", "go", "Andere"]},
      {"text": "Wie heißt das Projekt?", "options": []}]})";
  asker.answer = {Decision::Once, R"(["Rust", "  "])"};
  EXPECT_EQ(modelText(tb.Run(Context(), "ask_user", args)),
            "Antworten des Nutzers:\n- Welche Sprache?\n  Rust\n- Wie heißt das Projekt?\n  (offen gelassen, entscheide selbst)");
  ASSERT_EQ(asker.asked.size(), 1u);
  const PermRequest& r = asker.asked[0];
  EXPECT_EQ(r.Kind, "question");
  EXPECT_EQ(r.Title, "Kurze Rückfrage");
  EXPECT_TRUE(r.NoAlways);
  ASSERT_EQ(r.Questions.size(), 2u);
  EXPECT_EQ(r.Questions[0].Options,
            (std::vector<Option>{{"Go", ""}, {"Rust", "schnell"}, {"Zig", ""}}));
  const std::string skipped =
      "Der Nutzer hat die Fragen übersprungen. Entscheide selbst sinnvoll, fang an und sag am Ende in einem Satz, was "
      "du angenommen hast.";
  for (PermAnswer answer : {PermAnswer{Decision::Refuse, R"(["Rust"])"}, PermAnswer{Decision::Once, "kein json"},
                            PermAnswer{Decision::Once, R"(["", ""])"}, PermAnswer{Decision::Once, R"([1])"}}) {
    asker.answer = answer;
    EXPECT_EQ(modelText(tb.Run(Context(), "ask_user", args)), skipped) << answer.hint;
  }
  EXPECT_EQ(modelText(tb.Run(Context(), "ask_user", R"({"questions": [{"text": "  ", "options": []}]})")), "FEHLER: questions fehlt");
}

TEST(Questions, CleaningLimits) {
  std::vector<Question> six;
  for (int i = 0; i < 6; ++i) six.push_back({i == 1 ? "" : "Frage " + std::to_string(i), {}, false});
  auto cleaned = cleanQuestions(six);
  ASSERT_EQ(cleaned.size(), 4u);
  EXPECT_EQ(cleaned[0].Text, "Frage 0");
  EXPECT_EQ(cleaned[1].Text, "Frage 2");
  EXPECT_EQ(cleaned[3].Text, "Frage 4");

  Question q{"F", {}, true};
  for (const char* label : {"Ja", "ja", "Andere", "a", "b", "c", "d", "e", "f"}) q.Options.push_back({label, ""});
  q.Options.push_back({std::string(130, 'x'), "eins\nzwei"});
  auto one = cleanQuestions({q});
  ASSERT_EQ(one[0].Options.size(), 6u);
  EXPECT_EQ(one[0].Options[0].Label, "Ja");
  EXPECT_EQ(one[0].Options[5].Label, "e");
  EXPECT_TRUE(one[0].Multi);
  auto longOne = cleanQuestions({Question{"F", {{std::string(130, 'x'), "eins\nzwei"}}, false}});
  EXPECT_EQ(longOne[0].Options[0].Label, std::string(120, 'x') + "…");
  EXPECT_EQ(longOne[0].Options[0].Text, "eins");
}

TEST(ToolArgsDecoding, KeysIgnoreCaseAndTypesAreChecked) {
  auto a = decodeToolArgs(R"({"PATH": "a.txt", "Offset": 3, "limit": 2.0, "Replace_All": true, "unbekannt": [1],
                              "edits": [{"OLD_TEXT": "x", "new_text": "y"}], "files": ["a", "b"]})");
  ASSERT_TRUE(a.has_value()) << a.error().text();
  EXPECT_EQ(a->Path, "a.txt");
  EXPECT_EQ(a->Offset, 3);
  EXPECT_EQ(a->Limit, 2);
  EXPECT_TRUE(a->ReplaceAll);
  ASSERT_EQ(a->Edits.size(), 1u);
  EXPECT_EQ(a->Edits[0].OldText, "x");
  EXPECT_EQ(a->Files, (std::vector<std::string>{"a", "b"}));
  for (const char* bad : {R"({"path": 5})", R"({"offset": "3"})", R"({"offset": 2.5})", R"({"staged": "ja"})",
                          R"({"edits": "x"})", R"({"files": [1]})", R"([1])", R"({"items": [{"text": 1}]})"}) {
    EXPECT_FALSE(decodeToolArgs(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace varnix
