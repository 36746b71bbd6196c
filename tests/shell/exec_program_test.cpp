// `varnix exec` run as a program against the fake model server.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_model.h"
#include "shell/child_program.h"
#include "support/temp_dir.h"

namespace varnix::testing {
namespace {

using ojson = nlohmann::ordered_json;
using namespace fake;
using namespace std::chrono_literals;

// One streamed reply in which the model asks for a single tool call with id call_1 and ends with
// finish reason tool_calls.
Reply toolCallReply(const std::string& name, const ojson& arguments) {
  return Reply::stream({start(), toolCall(0, "call_1", name, arguments.dump()), finish("tool_calls"), usage(50, 10, 20.0)});
}

// Splits standard output into lines and checks that each is a JSON object holding exactly the keys
// event and data. A failing line is still kept, as a discarded value, so the test goes on; empty
// output gives no lines.
std::vector<ojson> eventLines(const std::string& out) {
  std::vector<ojson> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    auto parsed = ojson::parse(line, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << "not JSON: " << line;
    EXPECT_TRUE(parsed.is_object() && parsed.size() == 2 && parsed.contains("event") && parsed.contains("data")) << line;
    lines.push_back(parsed);
  }
  return lines;
}

// Collects the data of each event with the given name, in output order.
std::vector<ojson> named(const std::vector<ojson>& lines, const std::string& name) {
  std::vector<ojson> out;
  for (const ojson& l : lines) {
    if (l["event"] == name) out.push_back(l["data"]);
  }
  return out;
}

class ExecProgram : public ::testing::Test {
 protected:
  FakeModelServer server;
  TempDir data;
  TempDir project;

  // Prefixes the binary and exec, and points configuration at the temporary data folder and the
  // model at the fake server. It removes VARNIX_API_KEY from the inherited environment and runs
  // the child in the project folder. `terminal` gives the child a pseudo terminal as standard
  // input.
  ChildSpec spec(std::vector<std::string> args, bool terminal = false) {
    args.insert(args.begin(), {VARNIX_PATH, "exec"});
    return {std::move(args),
            {{"XDG_CONFIG_HOME", data.path().string()},
             {"VARNIX_BASE_URL", server.baseURL()},
             {"VARNIX_MODEL", "fake-model"},
             {"VARNIX_API_KEY", std::nullopt},
             {"NO_COLOR", "1"}},
            project.path().string(),
            terminal,
            ""};
  }
  ChildResult run(std::vector<std::string> args) { return runChild(spec(std::move(args))); }

  // The text of the tool message the model got in chat request `i`.
  std::string toolResult(size_t i) {
    // Requests are counted from zero over the whole test, so a second run in the same test starts
    // at the index after the first run's requests.
    auto requests = server.chatRequests();
    if (requests.size() <= i) return "(no request " + std::to_string(i) + ")";
    const auto messages = requests[i].json()["messages"];
    for (const auto& m : messages) {
      // The content is dumped as JSON, so it comes back quoted and escaped; searches for plain
      // words still match.
      if (m["role"] == "tool") return m["content"].dump();
    }
    // Placeholder texts instead of failures let the caller's expectation print what was there.
    return "(no tool message; last message: " + messages.back().dump() + ")";
  }
};

TEST_F(ExecProgram, JsonLinesCarryTheTurnAndEndWithDone) {
  server.push(Reply::stream({start(), text("Hallo "), text("Welt"), finish("stop"), usage(20, 2, 40.0)}));
  ChildResult r = run({"--json", "Sag Hallo"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto lines = eventLines(r.out);
  ASSERT_FALSE(lines.empty());
  // The streamed text events together must equal the model's two chunks.
  std::string streamed;
  for (const ojson& t : named(lines, "text")) streamed += t["text"].get<std::string>();
  EXPECT_EQ(streamed, "Hallo Welt");
  const ojson& last = lines.back();
  EXPECT_EQ(last["event"], "done");
  const std::string sid = last["data"]["sid"];
  EXPECT_FALSE(sid.empty());
  EXPECT_EQ(last["data"]["error"], "");
  EXPECT_EQ(last["data"]["canceled"], false);
  // Each text event carries the same sid as the done event, and exactly one done event is written.
  for (const ojson& t : named(lines, "text")) EXPECT_EQ(t["sid"], sid);
  EXPECT_EQ(named(lines, "done").size(), 1u);
  // The session stays in the normal data folder for the window.
  bool stored = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data.path() / "varnix" / "sessions")) {
    stored = stored || entry.path().filename().string().find(sid) != std::string::npos;
  }
  EXPECT_TRUE(stored);
  // The last message of the first request is the task text itself.
  EXPECT_EQ(server.chatRequests().at(0).json()["messages"].back()["content"], "Sag Hallo");
}

TEST_F(ExecProgram, ServerFailureEndsWithOneAndTheErrorOnStandardError) {
  // 400 is not retried.
  server.push(Reply::status(400, R"({"error":{"message":"Modell kaputt"}})"));
  ChildResult r = run({"--json", "Hallo"});
  EXPECT_EQ(r.code, 1);
  // Standard error carries the message with the Fehler: prefix, while the done event carries the
  // bare error text.
  EXPECT_NE(r.err.find("Fehler: Server-Fehler HTTP 400: Modell kaputt"), std::string::npos) << r.err;
  auto lines = eventLines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["event"], "done");
  EXPECT_EQ(lines.back()["data"]["error"], "Server-Fehler HTTP 400: Modell kaputt");
}

TEST_F(ExecProgram, CtrlCStopsTheTurnWithOneHundredThirty) {
  // The second chunk arrives only after a minute, so the turn is still streaming when SIGINT is
  // sent.
  server.push(Reply::stream({start(), text("Ich fange an"), text(" und höre nie auf").after(60s)}));
  ChildProgram child(spec({"--json", "Lang"}));
  // Waiting for both the request and the first text makes the signal land during the turn, not
  // during startup.
  ASSERT_TRUE(server.waitForRequests(1, 20s)) << child.err();
  ASSERT_TRUE(child.waitOut("Ich fange an")) << child.err();
  child.signal(SIGINT);
  auto code = child.wait(20s);
  ASSERT_TRUE(code.has_value()) << "still running after Ctrl-C";
  EXPECT_EQ(*code, 130) << child.err();
  auto lines = eventLines(child.out());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["event"], "done");
  // Even a stopped turn ends its JSON output with a done event, marked canceled.
  EXPECT_EQ(lines.back()["data"]["canceled"], true);
  EXPECT_NE(child.err().find("Gestoppt."), std::string::npos);
}

TEST_F(ExecProgram, PermissionAnswerFollowsAllow) {
  struct Case {
    std::vector<std::string> args;
    bool written;
  };
  const std::vector<Case> cases = {
      {{"--json", "--allow", "all"}, true},
      {{"--json", "--allow", "none"}, false},
      // No terminal to ask: refused.
      {{"--json"}, false},
  };
  // Each case removes a.txt first and pushes a fresh pair of replies, so the cases can share one
  // server and one project.
  for (const Case& c : cases) {
    std::filesystem::remove(project / "a.txt");
    server.push({toolCallReply("write_file", {{"path", "a.txt"}, {"content", "hallo\n"}}), Reply::answer("Erledigt.")});
    // `before` is the request count so far. This run's second request, at before + 1, carries the
    // tool message with the refusal.
    const size_t before = server.chatRequests().size();
    std::vector<std::string> args = c.args;
    args.push_back("Leg a.txt an");
    ChildResult r = run(args);
    // c.args[2] is the value after --allow; the case without it is named by hand.
    const std::string which = c.args.size() > 1 ? c.args[2] : "ohne --allow";
    EXPECT_EQ(r.code, 0) << which << r.err;
    auto lines = eventLines(r.out);
    // In all three cases a single perm event of kind write is reported, whether the write is then
    // done or refused.
    ASSERT_EQ(named(lines, "perm").size(), 1u) << which;
    EXPECT_EQ(named(lines, "perm")[0]["kind"], "write");
    EXPECT_EQ(std::filesystem::exists(project / "a.txt"), c.written) << which;
    if (c.written) EXPECT_EQ(readFile(project / "a.txt"), "hallo\n");
    else EXPECT_NE(toolResult(before + 1).find("Der Nutzer hat abgelehnt"), std::string::npos) << toolResult(before + 1);
  }
}

TEST_F(ExecProgram, ModeAutoWritesWithoutAQuestion) {
  server.push({toolCallReply("write_file", {{"path", "b.txt"}, {"content", "b"}}), Reply::answer("Ok.")});
  ChildResult r = run({"--json", "--mode", "auto", "Leg b.txt an"});
  EXPECT_EQ(r.code, 0) << r.err;
  // In auto mode no perm event is written at all.
  EXPECT_TRUE(named(eventLines(r.out), "perm").empty());
  EXPECT_EQ(readFile(project / "b.txt"), "b");
}

TEST_F(ExecProgram, SessionGoesOnWhereItStopped) {
  server.push({Reply::answer("Erste Antwort."), Reply::answer("Zweite Antwort.")});
  // The first run is a chat without a project folder, and the second resumes it by sid.
  ChildResult first = run({"--json", "--chat", "Erste Frage"});
  ASSERT_EQ(first.code, 0) << first.err;
  const std::string sid = eventLines(first.out).back()["data"]["sid"];
  ChildResult second = run({"--json", "--session", sid, "Zweite Frage"});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(eventLines(second.out).back()["data"]["sid"], sid);
  // Request 1, from the resumed run, must carry the earlier question and answer as well as the new
  // question.
  const std::string sent = server.chatRequests().at(1).json()["messages"].dump();
  EXPECT_NE(sent.find("Erste Frage"), std::string::npos);
  EXPECT_NE(sent.find("Erste Antwort."), std::string::npos);
  EXPECT_NE(sent.find("Zweite Frage"), std::string::npos);
}

TEST_F(ExecProgram, FailingOpenEndsWithOne) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The session case checks only the Fehler: prefix, and a text of only spaces counts as an empty
  // message.
  const std::vector<Case> cases = {
      {{"--folder", (project / "fehlt").string(), "Hallo"}, "Fehler: Ordner nicht gefunden: " + (project / "fehlt").string()},
      {{"--session", "gibt-es-nicht", "Hallo"}, "Fehler: "},
      {{"--chat", "   "}, "Fehler: Die Nachricht ist leer."},
  };
  for (const Case& c : cases) {
    ChildResult r = run(c.args);
    EXPECT_EQ(r.code, 1) << c.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // None of the failing starts reaches the model.
  EXPECT_TRUE(server.chatRequests().empty());
}

TEST_F(ExecProgram, BadUsageAndHelp) {
  ChildResult bad = run({"--allow", "vielleicht", "Hallo"});
  // Bad usage exits with 2, writes nothing to standard output and points to the help on standard
  // error.
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "varnix exec: --allow kennt nur all oder none, nicht vielleicht\nMehr dazu: varnix exec --help\n");
  ChildResult help = run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Schickt TEXT als Auftrag an die KI"), std::string::npos);
  EXPECT_NE(help.out.find("Rückgabewert: 0 fertig, 1 Fehler"), std::string::npos);
  // The top-level help runs with the inherited environment and folder, since this spec sets no
  // variables and no folder.
  ChildResult top = runChild({{VARNIX_PATH, "--help"}, {}, "", false, ""});
  EXPECT_NE(top.out.find("varnix exec [Optionen] TEXT"), std::string::npos);
  EXPECT_TRUE(server.chatRequests().empty());
}

TEST_F(ExecProgram, TerminalAsksForPermissionAndPassesTheRefusalText) {
  server.push({toolCallReply("write_file", {{"path", "a.txt"}, {"content", "x"}}), Reply::answer("Dann eben nicht.")});
  // Without --json, and with a pseudo terminal as standard input, the permission question is asked
  // on standard error and answered by typing.
  ChildProgram child(spec({"Leg a.txt an"}, true));
  ASSERT_TRUE(child.waitErr("Erlauben? [j, n, immer] ")) << child.err();
  EXPECT_NE(child.err().find("Die KI bittet um Erlaubnis: "), std::string::npos);
  EXPECT_NE(child.err().find("  Datei: a.txt\n"), std::string::npos);
  child.type("n\n");
  ASSERT_TRUE(child.waitErr("Was soll die KI stattdessen tun?")) << child.err();
  // After refusing with n, the typed line becomes the reason passed to the model.
  child.type("Nimm lieber b.txt\n");
  auto code = child.wait();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << child.err();
  EXPECT_FALSE(std::filesystem::exists(project / "a.txt"));
  EXPECT_NE(toolResult(1).find("Der Nutzer hat abgelehnt und sagt: Nimm lieber b.txt"), std::string::npos) << toolResult(1);
  // Only the answer reaches standard output.
  EXPECT_EQ(child.out(), "Dann eben nicht.\n");
  // Progress for the tool goes to standard error: an arrow line for the write and a cross line
  // with the failure.
  EXPECT_NE(child.err().find("→ Schreiben a.txt\n"), std::string::npos) << child.err();
  EXPECT_NE(child.err().find("✗ Schreiben a.txt – fehlgeschlagen: Der Nutzer hat abgelehnt"), std::string::npos);
}

TEST_F(ExecProgram, ModelQuestionsAskedAtATerminalAndLeftToTheModelWithoutOne) {
  const ojson questions = {{"questions", {{{"text", "Welche Farbe?"}, {"options", {"Rot", "Blau"}}}}}};
  server.push({toolCallReply("ask_user", questions), Reply::answer("Blau also.")});
  {
    // The question shows up as the one perm event even with --allow all, and the answer 2 picks
    // the second option, Blau.
    ChildProgram child(spec({"--json", "--allow", "all", "Frag mich"}, true));
    ASSERT_TRUE(child.waitErr("Nummer oder eigene Antwort")) << child.err();
    EXPECT_NE(child.err().find("  2) Blau\n"), std::string::npos);
    child.type("2\n");
    auto code = child.wait();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << child.err();
    EXPECT_EQ(named(eventLines(child.out()), "perm").size(), 1u);
  }
  // Request 1 is the first run's second request, sent after the question was answered.
  EXPECT_NE(toolResult(1).find("Antworten des Nutzers:"), std::string::npos) << toolResult(1);
  EXPECT_NE(toolResult(1).find("Blau"), std::string::npos);

  server.push({toolCallReply("ask_user", questions), Reply::answer("Ich nehme Rot.")});
  ChildResult r = run({"--json", "--allow", "all", "Frag mich"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The second run's requests are 2 and 3, and without a terminal the questions reach the model as
  // skipped.
  EXPECT_NE(toolResult(3).find("Der Nutzer hat die Fragen übersprungen."), std::string::npos) << toolResult(3);
}

}  // namespace
}  // namespace varnix::testing
