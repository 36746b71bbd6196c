// The explorer: a second agent on the same model server with its own history
// and read-only tools, whose answer alone reaches the main agent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/agent_rig.h"
#include "catalog/catalog.h"

namespace varnix {
namespace {

using namespace std::chrono_literals;
using testing::AgentRig;
using testing::callsReply;
using testing::textReply;

// This is the fixed start of the explorer's system prompt, which continues with the project folder
// path.
constexpr std::string_view kScoutStart = "Du bist der Kundschafter eines Coding-Agenten. Projektordner: ";

// A request without a "tools" key yields an empty set.
std::set<std::string> offeredTools(const nlohmann::json& request) {
  std::set<std::string> names;
  for (const auto& tool : request.value("tools", nlohmann::json::array())) names.insert(tool["function"]["name"]);
  return names;
}

TEST(Explore, OnlyTheAnswerEntersTheMainHistory) {
  AgentRig rig;
  std::ofstream(rig.dir.path() / "main.cpp") << "int main() { return start(); }\n";
  // The replies are served in order: the main agent calls explore with a padded question, the
  // explorer calls search and then answers, and the main agent answers last.
  rig.server.push({callsReply({{"explore", R"({"question":"  Wo startet das Programm?  "})"}}),
                   callsReply({{"search", R"({"pattern":"main"})"}}),
                   textReply("In main.cpp.\nmain.cpp:1 ruft start auf."),
                   textReply("Es startet in main.cpp.")});
  ASSERT_TRUE(rig.turn("Erklär mir den Start."));

  const auto history = rig.agent->Messages();
  // Only the explorer's final answer becomes the tool result; its search call and result stay out
  // of the main history.
  ASSERT_EQ(history.size(), 4u) << "user, explore call, its result, the answer";
  EXPECT_EQ(history[2].Role, "tool");
  EXPECT_EQ(history[2].Content, "In main.cpp.\nmain.cpp:1 ruft start auf.");
  EXPECT_EQ(history[3].Content, "Es startet in main.cpp.");

  // The explorer's requests: its own prompt, a fresh history, the reading tools only.
  const auto requests = rig.server.chatRequests();
  ASSERT_EQ(requests.size(), 4u);
  const nlohmann::json scout = requests[1].json();
  EXPECT_EQ(scout["messages"][0]["content"].get<std::string>().substr(0, kScoutStart.size()), kScoutStart);
  EXPECT_NE(scout["messages"][0]["content"].get<std::string>().find(rig.dir.path().string()), std::string::npos);
  ASSERT_EQ(scout["messages"].size(), 2u);
  // The question reaches the explorer trimmed of its surrounding whitespace.
  EXPECT_EQ(scout["messages"][1]["content"], "Wo startet das Programm?");
  EXPECT_EQ(offeredTools(scout), scoutTools());
  EXPECT_TRUE(offeredTools(requests[0].json()).contains("explore")) << "a full toolbox offers the explorer";
  // The explorer's second request holds its prompt, the question, the search call and its result.
  EXPECT_EQ(requests[2].json()["messages"].size(), 4u) << "the search result went into the explorer's history";

  // Its steps show as live output of the explore call.
  const auto outputs = rig.sink->of("toolOutput");
  ASSERT_EQ(outputs.size(), 1u);
  // The explorer's search step is reported as live output of the explore call, tagged with that
  // call's ID.
  EXPECT_EQ(outputs[0], rig.sink->starts()[0].id + "|Suchen main\n");
}

TEST(Explore, TheExplorerCannotChangeAnything) {
  AgentRig rig;
  // Even with every tool approved, the explorer's write and command calls fail and touch no files.
  rig.decision = Decision::Always;
  rig.server.push({callsReply({{"explore", R"({"question":"Leg eine Datei an"})"}}),
                   callsReply({{"write_file", R"({"path":"neu.txt","content":"x"})"},
                               {"run_command", R"({"command":"touch neu2.txt"})"}}),
                   textReply("Ich kann nichts ändern."),
                   textReply("Gut.")});
  ASSERT_TRUE(rig.turn("Schick den Kundschafter."));
  EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / "neu.txt"));
  EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / "neu2.txt"));
  // Indices 3 and 4 of the explorer's second request are the results of the two refused calls.
  const auto results = rig.server.chatRequests()[2].json()["messages"];
  for (size_t i : {size_t(3), size_t(4)}) {
    EXPECT_TRUE(results[i]["content"].get<std::string>().starts_with("FEHLER: Werkzeug")) << results[i].dump();
  }
  EXPECT_EQ(rig.agent->Messages()[2].Content, "Ich kann nichts ändern.");
}

TEST(Explore, FailuresBecomeTheNoResultText) {
  struct Case {
    std::string name;
    std::vector<fake::Reply> scout;
    std::string result;
  };
  std::vector<fake::Reply> manySteps;
  // Forty consecutive tool calls, each with a distinct pattern, run the explorer past its step
  // allowance before it answers.
  for (int i = 0; i < 40; ++i) manySteps.push_back(callsReply({{"find_files", R"({"pattern":"*.x)" + std::to_string(i) + R"("})"}}));
  const std::vector<Case> cases = {
      {"empty replies", {textReply(""), textReply(""), textReply("")},
       "FEHLER: Der Kundschafter kam zu keinem Ergebnis: Das Modell hat mehrmals leer geantwortet. Formuliere die "
       "Aufgabe etwas anders oder probier es noch einmal.. Such selbst gezielt mit search weiter"},
      {"step allowance", manySteps,
       "FEHLER: Der Kundschafter kam zu keinem Ergebnis: Das waren sehr viele Schritte hintereinander, darum eine "
       "Pause. Du kannst einfach weitermachen.. Such selbst gezielt mit search weiter"},
      {"server error", {fake::Reply::status(400, R"({"error":{"message":"kaputt"}})")}, ""},
  };
  // Each failure becomes a normal tool result: a fixed prefix, the inner error text, then the
  // advice to search directly. After that the main agent carries on with its next reply.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentRig rig;
    rig.server.push(callsReply({{"explore", R"({"question":"Wo?"})"}}));
    rig.server.push(c.scout);
    rig.server.push(textReply("Dann suche ich selbst."));
    ASSERT_TRUE(rig.turn("Such."));
    const std::string result = rig.agent->Messages()[2].Content;
    EXPECT_TRUE(result.starts_with("FEHLER: Der Kundschafter kam zu keinem Ergebnis: ")) << result;
    EXPECT_TRUE(result.ends_with(". Such selbst gezielt mit search weiter")) << result;
    // The server error's text is not fixed here, so only its prefix and suffix are checked.
    if (!c.result.empty()) {
      EXPECT_EQ(result, c.result);
    }
    EXPECT_EQ(rig.agent->Messages().back().Content, "Dann suche ich selbst.");
  }
}

TEST(Explore, ABlankQuestionAsksNoModel) {
  AgentRig rig;
  // A question that is blank after trimming fails at once, before any request reaches the server.
  auto answer = rig.agent->explore(Context(), "  \n ");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "question fehlt");
  EXPECT_TRUE(rig.server.chatRequests().empty());
}

TEST(Explore, AStopWhileExploringEndsBothAgents) {
  AgentRig rig;
  // The explorer's request gets a 20 s silent reply. The cancel, sent once that second request
  // arrives, must end both agents within 2 s and record the explore result as a user stop.
  rig.server.push({callsReply({{"explore", R"({"question":"Wo?"})"}}), fake::Reply::silent(20s)});
  const Context ctx = Context::background().withCancel();
  std::thread stopper([&] {
    rig.server.waitForRequests(2, 10s);
    std::this_thread::sleep_for(50ms);
    ctx.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  const Status done = rig.agent->Turn(ctx, "Such.");
  const auto took = std::chrono::steady_clock::now() - started;
  stopper.join();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is(ErrorKind::Cancelled)) << done.error().text();
  EXPECT_LT(took, 2s) << "a stop ends both agents at once";
  EXPECT_EQ(rig.agent->Messages()[2].Content, "FEHLER: vom Nutzer abgebrochen");
  // Only the main agent's first request and the explorer's request were sent; no further call
  // follows the stop.
  EXPECT_EQ(rig.server.chatRequests().size(), 2u) << "the main agent asks nothing more";
}

}  // namespace
}  // namespace varnix
