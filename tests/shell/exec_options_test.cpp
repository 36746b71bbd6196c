/*
 * Checks parseExecOptions on argument lists, along with execHelpText. Options may come before or
 * after the task words, which are joined with single spaces. Values may follow as the next word or
 * after '=', and each misuse yields one exact German message.
 */
#include "shell/terminal/exec_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace varnix {
namespace {

std::string cwd() { return std::filesystem::current_path().string(); }

TEST(ExecOptions, ReadsEveryOption) {
  // The trailing slash of the folder is dropped, and the three words after the options become one
  // text.
  auto o = parseExecOptions({"--folder", "/tmp/projekt/", "--mode", "auto", "--allow", "all", "--json", "Bau", "mir", "was"});
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_EQ(o->folder, "/tmp/projekt");
  EXPECT_EQ(o->mode, "auto");
  EXPECT_EQ(o->allow, AllowPolicy::All);
  EXPECT_TRUE(o->json);
  EXPECT_FALSE(o->chat);
  EXPECT_EQ(o->text, "Bau mir was");
}

TEST(ExecOptions, OneOffServerAndModel) {
  auto o = parseExecOptions({"--server", "http://127.0.0.1:11434/v1", "--model=qwen3:8b", "Hallo"});
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_EQ(o->server, "http://127.0.0.1:11434/v1");
  EXPECT_EQ(o->model, "qwen3:8b");
  EXPECT_EQ(o->text, "Hallo");
}

TEST(ExecOptions, ValuesAfterEqualsSignsAndOptionsAfterTheText) {
  // Options after the text are still read. With --session the folder stays empty, unlike a plain
  // call, which gets the current folder.
  auto o = parseExecOptions({"Hallo", "--allow=none", "--session=abc"});
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_EQ(o->allow, AllowPolicy::None);
  EXPECT_EQ(o->session, "abc");
  EXPECT_EQ(o->text, "Hallo");
  EXPECT_TRUE(o->folder.empty());
}

TEST(ExecOptions, FolderDefaultsToTheCurrentOneMadeAbsolute) {
  auto plain = parseExecOptions({"Hallo"});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->folder, cwd());
  // sub/../web is resolved, so it becomes the current folder joined with web. --chat leaves the
  // folder empty.
  auto relative = parseExecOptions({"--folder", "sub/../web", "Hallo"});
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->folder, (std::filesystem::path(cwd()) / "web").string());
  auto chat = parseExecOptions({"--chat", "Hallo"});
  ASSERT_TRUE(chat);
  EXPECT_TRUE(chat->chat);
  EXPECT_TRUE(chat->folder.empty());
}

TEST(ExecOptions, DoubleDashKeepsDashedWordsAsText) {
  // Everything after -- is text, so --mode stays unset even though it is a known option.
  auto o = parseExecOptions({"--json", "--", "--mode", "-x", "heißt"});
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_TRUE(o->mode.empty());
  EXPECT_EQ(o->text, "--mode -x heißt");
}

TEST(ExecOptions, HelpWinsOverEverythingElse) {
  // The third list would otherwise fail, since --folder and --chat exclude each other, yet -h
  // still yields help.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"--chat", "--folder", "x", "-h"}}) {
    auto o = parseExecOptions(args);
    ASSERT_TRUE(o) << args.back();
    EXPECT_TRUE(o->help);
  }
  const std::string help = execHelpText();
  for (const char* part : {"Aufruf: varnix exec", "--folder", "--chat", "--session", "--mode", "--allow", "--json",
                           "--server ADRESSE", "--model MODELL", "Strg+C", "130"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
}

TEST(ExecOptions, BadUsageIsExplainedInGerman) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, "Es fehlt der Auftrag: varnix exec [Optionen] TEXT"},
      {{"--json"}, "Es fehlt der Auftrag: varnix exec [Optionen] TEXT"},
      {{"--verbose", "x"}, "unbekannte Option: --verbose"},
      {{"-j", "x"}, "unbekannte Option: -j"},
      {{"x", "--folder"}, "Nach --folder fehlt ein Wert."},
      {{"--session=", "x"}, "Nach --session fehlt ein Wert."},
      {{"--mode", "schnell", "x"}, "unbekannter Modus: schnell (möglich sind fragen, auto und plan)"},
      {{"--allow", "some", "x"}, "--allow kennt nur all oder none, nicht some"},
      {{"--json=1", "x"}, "--json nimmt keinen Wert."},
      {{"--chat", "--folder", "/tmp", "x"}, "--folder und --chat schließen sich aus."},
      {{"--session", "s1", "--chat", "x"}, "--session setzt eine Sitzung fort und verträgt sich nicht mit --folder oder --chat."},
      {{"--folder", "/tmp", "--session", "s1", "x"},
       "--session setzt eine Sitzung fort und verträgt sich nicht mit --folder oder --chat."},
      {{"--chat", "--mode", "auto", "x"}, "--mode gibt es nur für Projektordner, nicht mit --chat."},
      {{"--mode", "auto", "--mode", "plan", "x"}, "--mode ist doppelt angegeben."},
      {{"--server", "127.0.0.1:8080", "x"}, "--server: Die Server-Adresse muss mit http:// oder https:// beginnen."},
      {{"--server=http:///v1", "x"}, "--server: Die Server-Adresse muss mit http:// oder https:// beginnen."},
      {{"--model", "", "x"}, "Nach --model fehlt ein Wert."},
  };
  // Each list must fail, and its error text must match exactly.
  for (const Case& c : cases) {
    auto o = parseExecOptions(c.args);
    ASSERT_FALSE(o) << c.text;
    EXPECT_EQ(o.error().text(), c.text);
  }
}

}  // namespace
}  // namespace varnix
