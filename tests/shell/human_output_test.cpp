/*
 * Exercises the two event writers behind `varnix exec`: each gets an event name plus its JSON
 * payload through `write`, free text through `say`, and an end through `finish`. The human writer
 * sends only answer text to standard output and turns every other shown event into a status line
 * on standard error. It closes an open text or thought line before switching, escapes hostile
 * characters and dims status lines when told it writes to a terminal. The JSON writer puts each
 * event on one line of its own on standard output, even when many threads write at once, and sends
 * `say` text to standard error.
 */
#include "shell/terminal/human_output.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "shell/memory_stream.h"
#include "shell/terminal/event_output.h"

namespace varnix {
namespace {

using ojson = nlohmann::ordered_json;
using testing::MemoryStream;

// Minimal payload for text-like events, always with the session id "s1".
ojson textEvent(const std::string& text) { return {{"sid", "s1"}, {"text", text}}; }

// Both streams live in memory; the false flag turns dimming off so expected texts carry no escape
// codes.
struct Human {
  MemoryStream out;
  MemoryStream err;
  HumanEventOutput output{out.file(), err.file(), false};
};

// Progress, context and tool output print nothing, so the two text pieces join without a break;
// the tool lines force a line break on standard output first, and done ends the last open text
// line with one.
TEST(HumanOutput, AnswerTextAloneGoesToStandardOutput) {
  Human h;
  h.output.write("thought", textEvent("  Erst lesen."));
  h.output.write("text", textEvent("Ich lege "));
  h.output.write("progress", {{"sid", "s1"}, {"text", "Schreibt"}, {"tokens", 12}});
  h.output.write("context", {{"sid", "s1"}, {"used", 100}, {"total", 1000}});
  h.output.write("text", textEvent("die Datei an."));
  h.output.write("toolStart", {{"sid", "s1"}, {"id", "t1"}, {"name", "write_file"}, {"label", "Schreiben"},
                               {"summary", "notes.txt"}, {"args", "{}"}});
  h.output.write("toolOutput", {{"sid", "s1"}, {"id", "t1"}, {"text", "live"}});
  h.output.write("toolEnd", {{"sid", "s1"}, {"id", "t1"}, {"result", "ok"}, {"failed", false}, {"images", nullptr}});
  h.output.write("text", textEvent("Fertig."));
  h.output.write("done", {{"sid", "s1"}, {"error", ""}, {"canceled", false}, {"tps", 3.5}});
  EXPECT_EQ(h.out.text(), "Ich lege die Datei an.\nFertig.\n");
  // Leading spaces of the thought are dropped; the tool start and end lines both use label and
  // summary.
  EXPECT_EQ(h.err.text(), "Denkt nach: Erst lesen.\n→ Schreiben notes.txt\n✓ Schreiben notes.txt\n");
}

// Each case uses a fresh writer so one event's output cannot leak into the next, and no case may
// touch standard output.
TEST(HumanOutput, StatusLinesOnStandardError) {
  struct Case {
    std::string name;
    ojson payload;
    std::string err;
  };
  // Plan statuses map fertig to [x], aktiv to [>] and offen to [ ]; a running background job shows
  // its URL, a code of -1 or none hides the exit code, a list_files summary of "." reads as the
  // project folder, and an unknown tool id is named by the id with only the first result line
  // after "FEHLER: ".
  const std::vector<Case> cases = {
      {"notice", textEvent("Als Version gespeichert."), "Hinweis: Als Version gespeichert.\n"},
      {"plan",
       {{"sid", "s1"},
        {"items", {{{"text", "Lesen"}, {"status", "fertig"}}, {{"text", "Bauen"}, {"status", "aktiv"}},
                   {{"text", "Testen"}, {"status", "offen"}}}}},
       "Plan:\n  [x] Lesen\n  [>] Bauen\n  [ ] Testen\n"},
      {"plan", {{"sid", "s1"}, {"items", ojson::array()}}, "Plan: (leer)\n"},
      {"bg",
       {{"sid", "s1"},
        {"info", {{"id", "b1"}, {"command", "npm run dev"}, {"running", true}, {"code", -1}, {"url", "http://127.0.0.1:5173"}}}},
       "Hintergrund läuft: npm run dev – http://127.0.0.1:5173\n"},
      {"bg", {{"sid", "s1"}, {"info", {{"id", "b1"}, {"command", "make"}, {"running", false}, {"code", 2}, {"url", ""}}}},
       "Hintergrund beendet (Code 2): make\n"},
      {"bg", {{"sid", "s1"}, {"info", {{"id", "b1"}, {"command", "make"}, {"running", false}, {"code", -1}}}},
       "Hintergrund beendet: make\n"},
      {"toolStart", {{"sid", "s1"}, {"id", "t2"}, {"name", "list_files"}, {"label", "Auflisten"}, {"summary", "."}},
       "→ Auflisten Projektordner\n"},
      {"toolEnd", {{"sid", "s1"}, {"id", "t9"}, {"result", "FEHLER: Datei fehlt\nmehr"}, {"failed", true}},
       "✗ t9 – fehlgeschlagen: Datei fehlt\n"},
      {"discard", textEvent(""), ""},
      {"signedOut", nullptr, ""},
      {"perm", {{"id", "p1"}, {"sid", "s1"}, {"kind", "write"}}, ""},
  };
  for (const Case& c : cases) {
    Human h;
    h.output.write(c.name, c.payload);
    EXPECT_EQ(h.err.text(), c.err) << c.name;
    EXPECT_EQ(h.out.text(), "") << c.name;
  }
}

// When the start of the same call was seen, the failure line repeats its label and summary instead
// of the id.
TEST(HumanOutput, FailedToolNamesTheCallAndTheReason) {
  Human h;
  h.output.write("toolStart", {{"sid", "s1"}, {"id", "t1"}, {"label", "Befehl"}, {"summary", "make test"}});
  h.output.write("toolEnd", {{"sid", "s1"}, {"id", "t1"}, {"result", "FEHLER: Der Nutzer hat abgelehnt."}, {"failed", true}});
  EXPECT_EQ(h.err.text(), "→ Befehl make test\n✗ Befehl make test – fehlgeschlagen: Der Nutzer hat abgelehnt.\n");
}

// Pieces of only whitespace open no line, so done has nothing to close and both streams stay
// empty.
TEST(HumanOutput, BlankFirstPiecesOpenNothing) {
  Human h;
  h.output.write("text", textEvent("\n  "));
  h.output.write("thought", textEvent("\n"));
  h.output.write("done", {{"sid", "s1"}});
  EXPECT_EQ(h.out.text(), "");
  EXPECT_EQ(h.err.text(), "");
}

// The discard notice appears once however often it is repeated, the shown text stays, and the new
// answer starts on its own line, closed by finish.
TEST(HumanOutput, DiscardAfterShownTextSaysSoOnce) {
  Human h;
  h.output.write("text", textEvent("Halb"));
  h.output.write("discard", textEvent(""));
  h.output.write("discard", textEvent(""));
  h.output.write("text", textEvent("Ganz"));
  h.output.finish();
  EXPECT_EQ(h.out.text(), "Halb\nGanz\n");
  EXPECT_EQ(h.err.text(), "(Die Antwort bis hier ist ungültig; sie kommt neu.)\n");
}

// The prompt must not run on after the open thought, so say ends that line first.
TEST(HumanOutput, PromptEndsAnOpenThoughtFirst) {
  Human h;
  h.output.write("thought", textEvent("Hmm"));
  h.output.say("Erlauben? ");
  EXPECT_EQ(h.err.text(), "Denkt nach: Hmm\nErlauben? ");
}

// With the terminal flag set, each status line is wrapped in dim and reset codes; answer text
// stays plain and, without finish, has no closing newline.
TEST(HumanOutput, DimmedLinesOnATerminal) {
  MemoryStream out, err;
  HumanEventOutput output(out.file(), err.file(), true);
  output.write("notice", textEvent("x"));
  output.write("text", textEvent("Antwort"));
  EXPECT_EQ(err.text(), "\x1b[2mHinweis: x\n\x1b[0m");
  EXPECT_EQ(out.text(), "Antwort");
}

// Every way a model, tool or file text reaches the terminal shows its control
// and reordering characters escaped.
TEST(HumanOutput, HostileTextIsEscapedOnEveryPath) {
  // `shown` is the escaped form every test case below expects wherever `bad` would be displayed.
  const std::string bad = "x\r\x1b[2K\xE2\x80\xAEy";
  const std::string shown = "x\\r\\e[2K\\u202ey";
  struct Case {
    std::string name;
    ojson payload;
    std::string out;
    std::string err;
  };
  // One case per display path: answer text, thought, notice, plan item, background command and
  // URL, tool summary, and both the tool id and failure reason.
  const std::vector<Case> cases = {
      {"text", textEvent(bad), shown, ""},
      {"thought", textEvent(bad), "", "Denkt nach: " + shown},
      {"notice", textEvent(bad), "", "Hinweis: " + shown + "\n"},
      {"plan", {{"sid", "s1"}, {"items", {{{"text", bad}, {"status", "offen"}}}}}, "", "Plan:\n  [ ] " + shown + "\n"},
      {"bg", {{"sid", "s1"}, {"info", {{"id", "b1"}, {"command", bad}, {"running", true}, {"url", bad}}}}, "",
       "Hintergrund läuft: " + shown + " – " + shown + "\n"},
      {"toolStart", {{"sid", "s1"}, {"id", "t1"}, {"label", "Befehl"}, {"summary", bad}}, "", "→ Befehl " + shown + "\n"},
      {"toolEnd", {{"sid", "s1"}, {"id", bad}, {"result", "FEHLER: " + bad}, {"failed", true}}, "",
       "✗ " + shown + " – fehlgeschlagen: " + shown + "\n"},
  };
  for (const Case& c : cases) {
    Human h;
    h.output.write(c.name, c.payload);
    EXPECT_EQ(h.out.text(), c.out) << c.name;
    EXPECT_EQ(h.err.text(), c.err) << c.name;
  }
  // Text passed to say is escaped the same way by both writers.
  for (bool json : {false, true}) {
    MemoryStream out, err;
    std::unique_ptr<EventOutput> output;
    if (json) output = std::make_unique<JsonEventOutput>(out.file(), err.file());
    else output = std::make_unique<HumanEventOutput>(out.file(), err.file(), false);
    output->say("Befehl: " + bad + "\n");
    EXPECT_EQ(err.text(), "Befehl: " + shown + "\n") << (json ? "json" : "human");
  }
}

// Each event becomes one line with event and data in that order; JSON escaping covers quotes and
// the newline, a null payload gives data null, the invalid byte is replaced rather than the event
// lost, and say text goes unchanged to standard error.
TEST(JsonOutput, OneLinePerEventInSendingOrder) {
  MemoryStream out, err;
  JsonEventOutput output(out.file(), err.file());
  output.write("text", textEvent("Grüße \"x\"\n"));
  output.write("signedOut", nullptr);
  output.write("text", textEvent(std::string("kaputt \xff!")));
  output.say("Frage?");
  EXPECT_EQ(out.text(),
            "{\"event\":\"text\",\"data\":{\"sid\":\"s1\",\"text\":\"Grüße \\\"x\\\"\\n\"}}\n"
            "{\"event\":\"signedOut\",\"data\":null}\n"
            "{\"event\":\"text\",\"data\":{\"sid\":\"s1\",\"text\":\"kaputt \xEF\xBF\xBD!\"}}\n");
  EXPECT_EQ(err.text(), "Frage?");
}

// Four threads times 50 writes give 200 lines of 5000 characters; any interleaving of two writes
// would break a line so it no longer parses or holds the whole text.
TEST(JsonOutput, LinesFromManyThreadsNeverInterleave) {
  MemoryStream out, err;
  JsonEventOutput output(out.file(), err.file());
  const std::string big(5000, 'a');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) output.write("text", textEvent(big));
    });
  }
  for (auto& t : threads) t.join();
  std::istringstream lines(out.text());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    auto parsed = ojson::parse(line);
    EXPECT_EQ(parsed["data"]["text"], big);
    ++count;
  }
  EXPECT_EQ(count, 200);
}

}  // namespace
}  // namespace varnix
