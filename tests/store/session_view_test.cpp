/*
 * Tests the display side of stored sessions. viewItems turns a history into display items: system
 * messages are dropped, user messages get turn numbers, and thoughts, text and tool calls become
 * separate items. Tool results join their call by id, and the application's nudges become a fixed
 * "auto" item. The file also covers reading the failed flag from old and new session files, toJson
 * leaving empty fields out, and summarize building one line from call arguments.
 */
#include "store/session_view.h"

#include <gtest/gtest.h>

#include "store/session.h"
#include "support/messages.h"
#include "store/session_call_summary.h"
#include "catalog/catalog.h"

namespace varnix {
namespace {

using varnix::testing::hintMsg;
using varnix::testing::callsMsg;
using varnix::testing::msg;
using varnix::testing::call;
using varnix::testing::toolMsg;

// Builds the expected items; fields left at their default are the ones the test expects to be
// empty.
ViewItem item(std::string type, std::string text) {
  ViewItem v;
  v.Type = std::move(type);
  v.Text = std::move(text);
  return v;
}

ViewItem tool(std::string name, std::string label, std::string summary, std::string args) {
  ViewItem v;
  v.Type = "tool";
  v.Name = std::move(name);
  v.Label = std::move(label);
  v.Summary = std::move(summary);
  v.Args = std::move(args);
  return v;
}

TEST(ViewItemsTest, AHistoryBecomesItsItems) {
  Message first = msg("user", "Bau eine Seite");
  first.Images = {"data:image/png;base64,AA"};
  Message reply = callsMsg({call("a", "read_file", R"({"path":"index.html"})"),
                           call("b", "run_command", R"({"command":"npm test"})")},
                          "Ich schaue nach.");
  reply.Thought = "Erst lesen";
  reply.ThoughtSec = 4;
  Message pictures = toolMsg("c", "Bild erstellt");
  pictures.Images = {"data:image/png;base64,BB"};
  // Content and thought made only of whitespace give no items at all.
  Message blank = msg("assistant", " \n");
  blank.Thought = " \t";
  Message failedRun = toolMsg("b", "Exit-Code: 1\nkaputt");
  failedRun.Failed = true;
  // The failed run's result comes before read_file's, and read_file's comes after the hint, yet
  // each joins its own call. That shows matching is by call id, not by position. The result for
  // "unbekannt" has no call and yields nothing.
  const std::vector<Message> history = {
      msg("system", "Du bist varnix"),
      first,
      reply,
      failedRun,
      toolMsg("a", "<html>"),
      hintMsg("weiter"),
      blank,
      msg("user", "Und jetzt?"),
      callsMsg({call("c", "plugin_bild", R"({"name":"logo"})")}),
      pictures,
      toolMsg("unbekannt", "verwaist"),
  };

  ViewItem firstItem = item("user", "Bau eine Seite");
  // Turns count user messages only: the hint in between does not advance them, so the second
  // question is turn 2.
  firstItem.Turn = 1;
  firstItem.Images = first.Images;
  ViewItem thought = item("thought", "Erst lesen");
  thought.Seconds = 4;
  ViewItem read = tool("read_file", toolLabels().at("read_file"), "index.html", R"({"path":"index.html"})");
  read.Result = "<html>";
  ViewItem run = tool("run_command", toolLabels().at("run_command"), "npm test", R"({"command":"npm test"})");
  run.Result = "Exit-Code: 1\nkaputt";
  run.Failed = true;
  ViewItem second = item("user", "Und jetzt?");
  second.Turn = 2;
  // plugin_bild is not in toolLabels; its label comes from the name.
  ViewItem plugin = tool("plugin_bild", "Plugin bild", "logo", R"({"name":"logo"})");
  plugin.Result = "Bild erstellt";
  plugin.Images = pictures.Images;

  const std::vector<ViewItem> expected = {firstItem, thought, item("text", "Ich schaue nach."), read, run,
                                          item("auto", "Macht von selbst weiter."), second, plugin};
  EXPECT_EQ(viewItems(history), expected);
}

// Results carry whether they failed; files from before that flag are read by
// the text the model saw.
TEST(ViewItemsTest, FailedResultsOfOldAndNewFiles) {
  struct Case {
    std::string result;
    // The result's members after "content"; empty for an old file.
    std::string flag;
    bool failed;
  };
  // Without a flag the text decides. A result starting "FEHLER:" (case-sensitive) is failed.
  // "Exit-Code: 0" followed by a newline is not, while every other Exit-Code case listed,
  // including a bare "Exit-Code: 0", is failed. An explicit flag overrides the text either way.
  for (const Case& c : std::vector<Case>{{"FEHLER: Datei fehlt", "", true},
                                         {"FEHLER:", "", true},
                                         {"Exit-Code: 0\nalles gut", "", false},
                                         {"Exit-Code: 1\n", "", true},
                                         {"Exit-Code: 127\nnicht gefunden", "", true},
                                         {"Exit-Code: 0", "", true},
                                         {"fehler: klein geschrieben", "", false},
                                         {"Datei geschrieben", "", false},
                                         {"", "", false},
                                         {"Der Nutzer hat abgelehnt.", R"(,"failed":true)", true},
                                         {"FEHLER: so stand es in der Datei", R"(,"failed":false)", false}}) {
    // A hand-written file holding a call to an unknown tool and its result. dump() quotes and
    // escapes the result text, and the flag, if any, comes right after content.
    const std::string file = R"({"id":"1","messages":[)"
                             R"({"role":"assistant","content":"","tool_calls":[{"id":"x","type":"function",)"
                             R"("function":{"name":"unbekannt","arguments":"{}"}}]},)"
                             R"({"role":"tool","tool_call_id":"x","content":)" +
                             json(c.result).dump() + c.flag + "}]}";
    auto session = decodeSession(file);
    ASSERT_TRUE(session) << session.error().text();
    const auto items = viewItems(session->Messages);
    // The result joins the call, so exactly one tool item comes out.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].Failed, c.failed) << c.result << c.flag;
    EXPECT_EQ(items[0].Label, "unbekannt");
    // Saved again, the flag is written out and read back the same.
    EXPECT_EQ(decodeSession(encodeSession(*session))->Messages, session->Messages);
  }
}

TEST(ViewItemsTest, JsonLeavesOutWhatIsEmpty) {
  ViewItem thought = item("thought", "hm");
  thought.Seconds = 2;
  // Empty and zero fields are left out, and the remaining keys follow a fixed order.
  EXPECT_EQ(toJson(thought).dump(), R"({"type":"thought","text":"hm","seconds":2})");
  ViewItem t = tool("read_file", "Datei lesen", "", "{}");
  t.Result = "FEHLER: x";
  t.Failed = true;
  t.Images = {"data:x"};
  // The empty summary is left out.
  EXPECT_EQ(toJson(t).dump(),
            R"({"type":"tool","name":"read_file","images":["data:x"],"label":"Datei lesen","args":"{}",)"
            R"("result":"FEHLER: x","failed":true})");
  ViewItem u = item("user", "hi");
  u.Turn = 3;
  EXPECT_EQ(toJson(u).dump(), R"({"type":"user","turn":3,"text":"hi"})");
}

TEST(SummarizeTest, OneLineFromTheArguments) {
  const std::string longPath(120, 'p');
  struct Case {
    std::string args;
    std::string summary;
  };
  // from and to are joined by an arrow, with a non-string value printed as is and a missing one
  // left blank. A command gives its first line, and an empty command falls back to path. A
  // non-string path gives way to query. A value over 100 characters is cut to 100 plus "…".
  // Unknown keys, non-objects, broken JSON and empty text all give "".
  for (const Case& c : std::vector<Case>{
           {R"({"from":"a.txt","to":"b.txt"})", "a.txt → b.txt"},
           {R"({"from":"a.txt","to":3})", "a.txt → 3"},
           {R"({"from":"a.txt"})", "a.txt → "},
           {R"({"command":"npm test\nnpm run build","path":"x"})", "npm test"},
           {R"({"command":"","path":"src/main.cpp"})", "src/main.cpp"},
           {R"({"path":5,"query":"wetter"})", "wetter"},
           {R"({"group":"web"})", "web"},
           {R"({"path":")" + longPath + R"("})", std::string(100, 'p') + "…"},
           {R"({"inhalt":"x"})", ""},
           {R"(["path"])", ""},
           {"{kaputt", ""},
           {"", ""},
       }) {
    EXPECT_EQ(summarize(c.args), c.summary) << c.args;
  }
}

}  // namespace
}  // namespace varnix
