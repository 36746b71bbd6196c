/*
 * Tests for the German terminal dialogues that answer the AI's permission requests and its
 * follow-up questions. Each test drives askPermission or askQuestions through a Typist. The
 * Typist's Dialogue pairs a writer that gathers everything shown with a reader that hands out
 * scripted lines and then nullopt as the end of input. A result is a PermReply made of an answer
 * word and a text, and the tests check both the reply and what was shown.
 */
#include "shell/terminal/terminal_prompt.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace varnix {
namespace {

using ojson = nlohmann::ordered_json;

// A person at the terminal who types the given lines, then closes the input.
struct Typist {
  // Lines are handed out front first; whatever is left after a call was never read.
  std::deque<std::string> lines;
  std::string shown;
  // Both lambdas capture this, so the Typist must outlive the Dialogue it returns; each test keeps
  // it as a local across the call.
  Dialogue dialogue() {
    return {[this](std::string_view text) { shown += text; },
            [this]() -> std::optional<std::string> {
              if (lines.empty()) return std::nullopt;
              std::string line = lines.front();
              lines.pop_front();
              return line;
            }};
  }
};

// Every field any kind might show is filled, so the tests can see which fields each kind actually
// prints. noAlways withdraws "immer".
ojson request(const std::string& kind, bool noAlways = false) {
  return {{"id", "p1"},      {"sid", "s1"},      {"kind", kind},    {"title", "Datei schreiben"},
          {"path", "a.txt"}, {"command", "make test"}, {"host", "example.org"}, {"old", ""},
          {"new", "x"},      {"noAlways", noAlways}};
}

TEST(PermissionPrompt, AnswerWords) {
  struct Case {
    std::string kind;
    bool noAlways;
    std::vector<std::string> typed;
    PermReply reply;
  };
  // Traced examples: for write, "gleich" is not accepted and the prompt asks again; "n" then reads
  // one more line as the hint, and an empty line means no hint. Blank or unknown words are asked
  // again. Hints are trimmed. Input that ends right after "n" still gives "nein" with an empty
  // hint.
  const std::vector<Case> cases = {
      {"write", false, {"j"}, {"ja", ""}},
      {"write", false, {" JA "}, {"ja", ""}},
      {"write", false, {"immer"}, {"immer", ""}},
      {"command", false, {"gleich"}, {"gleich", ""}},
      // "gleich" is for commands only; "immer" is not offered with noAlways.
      {"write", false, {"gleich", "n", ""}, {"nein", ""}},
      {"commit", true, {"immer", "j"}, {"ja", ""}},
      {"write", false, {"n", "  nimm lieber b.txt  "}, {"nein", "nimm lieber b.txt"}},
      {"write", false, {"", "vielleicht", "nein", ""}, {"nein", ""}},
      // The input ends: refused without a hint.
      {"write", false, {}, {"nein", ""}},
      {"write", false, {"n"}, {"nein", ""}},
  };
  for (const Case& c : cases) {
    Typist t{{c.typed.begin(), c.typed.end()}, ""};
    EXPECT_EQ(askPermission(request(c.kind, c.noAlways), t.dialogue()), c.reply) << c.kind << " " << t.shown;
    // Makes sure the prompt read exactly the lines the case supplies and stopped there.
    EXPECT_TRUE(t.lines.empty()) << "unread input for " << c.kind;
  }
}

TEST(PermissionPrompt, ShowsWhatIsAskedAndTheOfferedWords) {
  Typist command{{"j"}, ""};
  askPermission(request("command"), command.dialogue());
  EXPECT_NE(command.shown.find("Die KI bittet um Erlaubnis: Datei schreiben\n"), std::string::npos);
  EXPECT_NE(command.shown.find("  Datei: a.txt\n"), std::string::npos);
  EXPECT_NE(command.shown.find("  Befehl: make test\n"), std::string::npos);
  EXPECT_NE(command.shown.find("  Seite: example.org\n"), std::string::npos);
  EXPECT_NE(command.shown.find("gleich = genau diesen Befehl immer, immer = alle Befehle erlauben"), std::string::npos);
  EXPECT_NE(command.shown.find("Erlauben? [j, n, gleich, immer] "), std::string::npos);

  Typist web{{"j"}, ""};
  askPermission(request("web"), web.dialogue());
  // For a web request the command field is shown under "Adresse", and "immer" names the host
  // instead of all commands.
  EXPECT_NE(web.shown.find("  Adresse: make test\n"), std::string::npos);
  EXPECT_NE(web.shown.find("immer = example.org immer erlauben"), std::string::npos);
  EXPECT_EQ(web.shown.find("gleich"), std::string::npos);

  Typist commit{{"j"}, ""};
  askPermission(request("commit", true), commit.dialogue());
  // With noAlways the offered choices shrink to j and n.
  EXPECT_NE(commit.shown.find("Erlauben? [j, n] "), std::string::npos);
  EXPECT_EQ(commit.shown.find("immer"), std::string::npos);
}

// A link in the project leads the change elsewhere: the question names both.
TEST(PermissionPrompt, ShowsWhereALinkLeadsTheChange) {
  ojson move = request("move", true);
  move["path"] = "g/config";
  // All redirects go on one "Verknüpfung" line, right after "Datei", as path → landed pairs joined
  // by a comma.
  move["redirects"] = {{{"path", "g/config"}, {"landed", ".git/config"}},
                       {{"path", "sub/neu.txt"}, {"landed", "src/neu.txt"}}};
  Typist t{{"n", ""}, ""};
  askPermission(move, t.dialogue());
  EXPECT_NE(t.shown.find("  Datei: g/config\n  Verknüpfung: g/config → .git/config, sub/neu.txt → src/neu.txt\n"),
            std::string::npos)
      << t.shown;

  Typist plain{{"n", ""}, ""};
  askPermission(request("write"), plain.dialogue());
  // Without redirects no such line appears.
  EXPECT_EQ(plain.shown.find("Verknüpfung"), std::string::npos) << plain.shown;
}

// The second question is multiple choice (true). The first option's description is shown after a
// dash.
std::vector<Question> questions() {
  return {
      {"Welche Sprache?", {{"Python", "schnell geschrieben"}, {"Go", ""}, {"Rust", ""}}, false},
      {"Welche Extras?", {{"Tests", ""}, {"Docker", ""}, {"CI", ""}}, true},
  };
}

TEST(QuestionPrompt, NumbersOwnTextsAndOpenQuestions) {
  struct Case {
    std::vector<std::string> typed;
    PermReply reply;
  };
  // The reply text is a JSON array with one entry per question, and "" for a skipped question.
  // Several numbers keep the typed order and drop repeats: "3 3 1" gives "CI, Tests". If every
  // question is skipped, the reply is "nein".
  const std::vector<Case> cases = {
      {{"2", "1, 3"}, {"ja", R"(["Go","Tests, CI"])"}},
      {{"Lieber C", ""}, {"ja", R"(["Lieber C",""])"}},
      {{"", "3 3 1"}, {"ja", R"(["","CI, Tests"])"}},
      // Several numbers for a single choice and a number out of range are asked again.
      {{"1,2", "7", "1", "2"}, {"ja", R"(["Python","Docker"])"}},
      // "0 Fehler" is an own answer, not a choice.
      {{"0 Fehler", ""}, {"ja", R"(["0 Fehler",""])"}},
      {{"", ""}, {"nein", ""}},
      // The input ends after the first answer: the rest stays open.
      {{"3"}, {"ja", R"(["Rust",""])"}},
      {{}, {"nein", ""}},
  };
  for (const Case& c : cases) {
    Typist t{{c.typed.begin(), c.typed.end()}, ""};
    // The shown text goes into the message, so a mismatch shows which prompts were seen.
    EXPECT_EQ(askQuestions(questions(), t.dialogue()), c.reply) << t.shown;
  }
}

TEST(QuestionPrompt, ShowsNumberedOptions) {
  Typist t{{"1", ""}, ""};
  askQuestions(questions(), t.dialogue());
  EXPECT_NE(t.shown.find("Die KI hat 2 Rückfragen:\nFrage 1 von 2: Welche Sprache?\n  1) Python – schnell geschrieben\n  2) Go\n"),
            std::string::npos)
      << t.shown;
  EXPECT_NE(t.shown.find("Frage 2 von 2: Welche Extras? (mehrere möglich)\n"), std::string::npos);
}

TEST(QuestionPrompt, QuestionWithoutOptionsTakesAnyText) {
  Typist t{{"42"}, ""};
  // Without options, any line is taken as it is, even a number.
  EXPECT_EQ(askQuestions({{"Welcher Port?", {}, false}}, t.dialogue()), (PermReply{"ja", R"(["42"])"}));
  // A single question is announced as "eine Rückfrage" and carries no "Frage 1 von 1" line.
  EXPECT_NE(t.shown.find("Die KI hat eine Rückfrage:\nWelcher Port?\nDeine Antwort"), std::string::npos) << t.shown;
}

}  // namespace
}  // namespace varnix
