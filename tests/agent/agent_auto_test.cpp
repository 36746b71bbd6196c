// Automatic continuation and the loop guards inside whole turns: hints that
// push the model on, the step allowance, the reading streak.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/agent_rig.h"

namespace varnix {
namespace {

using namespace fake;
using testing::AgentRig;
using testing::callsReply;
using testing::expectSendable;
using testing::textReply;

// The agent appends this hint as an automatic user message when a reply announces work without
// calling a tool; the tests compare it verbatim, so any change to the agent's wording must be made
// here too.
const std::string kAnnouncedHint =
    "[Hinweis der App: Du hast angekündigt, was du tust, aber kein Werkzeug aufgerufen. Tu es jetzt. Ist schon "
    "alles fertig, sag das in einem Satz.]";

// Builds update_plan arguments of the form {"items":[{"text":…,"status":…}]}; because
// nlohmann::json sorts object keys by default, {{"Eins","fertig"}} dumps as
// {"items":[{"status":"fertig","text":"Eins"}]}.
std::string planArgs(const std::vector<std::pair<std::string, std::string>>& items) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [text, status] : items) list.push_back({{"text", text}, {"status", status}});
  return nlohmann::json{{"items", list}}.dump();
}

// Counts exact matches, for checks where the same notice may appear several times.
size_t count(const std::vector<std::string>& list, const std::string& item) {
  return static_cast<size_t>(std::count(list.begin(), list.end(), item));
}

TEST(AgentAuto, AnAnnouncementWithoutACallIsPushedOnOnce) {
  AgentRig rig;
  rig.agent->Auto = true;
  // The second reply repeats the announcement after the hint. Nothing was done in between, so no
  // second hint follows and only two requests go out.
  rig.server.push({textReply("Gut. Ich werde jetzt die Tests anpassen."), textReply("Ich werde jetzt die Tests anpassen.")});
  ASSERT_TRUE(rig.turn("Pass die Tests an."));

  EXPECT_EQ(rig.server.chatRequests().size(), 2u) << "no progress after the hint: the turn ends";
  const auto history = rig.agent->Messages();
  // The history holds the user's message, the announcement, the automatic hint and the repeated
  // announcement, so four messages.
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[2].Role, "user");
  EXPECT_TRUE(history[2].Auto);
  EXPECT_EQ(history[2].Content, kAnnouncedHint);
  EXPECT_EQ(rig.sink->of("notice"), std::vector<std::string>{"Macht von selbst weiter."});
  const auto second = rig.sentMessages(1);
  // The hint is the last message of the second request, so the model sees it immediately.
  EXPECT_EQ(second[second.size() - 1]["content"], kAnnouncedHint);
}

TEST(AgentAuto, AnAnnouncementEndsTheTurnWhenAutoIsOff) {
  AgentRig rig;
  // Without Auto the same announcement is simply the final answer of the turn.
  rig.server.push(textReply("Ich werde jetzt die Tests anpassen."));
  ASSERT_TRUE(rig.turn("Pass die Tests an."));
  EXPECT_EQ(rig.server.chatRequests().size(), 1u);
  EXPECT_TRUE(rig.sink->of("notice").empty());
}

TEST(AgentAuto, ProgressAfterAHintAllowsTheNextOne) {
  AgentRig rig;
  rig.agent->Auto = true;
  // Trace: reply 1 announces and gets a hint; reply 2 writes a file, which counts as progress;
  // reply 3 announces again and, because of that progress, gets a second hint; reply 4 ends the
  // turn. That gives four requests and two notices.
  rig.server.push({textReply("Ich schreibe jetzt die Datei:"),
                   callsReply({{"write_file", R"({"path":"a.txt","content":"x"})"}}),
                   textReply("Als Nächstes baue ich den Test, lass mich anfangen."), textReply("Fertig.")});
  ASSERT_TRUE(rig.turn("Bau das."));
  EXPECT_EQ(rig.server.chatRequests().size(), 4u);
  EXPECT_EQ(count(rig.sink->of("notice"), "Macht von selbst weiter."), 2u);
}

TEST(AgentAuto, AGoAheadQuestionWithAnOpenPlanIsAnsweredByThePlanHint) {
  AgentRig rig;
  rig.agent->Auto = true;
  // "aktiv" and "offen" both count as open and "fertig" does not, so three steps remain, and the
  // hint lists them in plan order.
  const std::string plan =
      planArgs({{"Datei anlegen", "fertig"}, {"Test schreiben", "aktiv"}, {"Doku", "offen"}, {"Aufräumen", "offen"}});
  // Trace: after the plan call, the first question gets a plan hint, the bare question gets the
  // second, and the third question ends the turn, so "nie gefragt" is never requested.
  rig.server.push({callsReply({{"update_plan", plan}}), textReply("Der Anfang ist gemacht. Soll ich weitermachen?"),
                   textReply("Soll ich weitermachen?"), textReply("Soll ich weitermachen?"), textReply("nie gefragt")});
  ASSERT_TRUE(rig.turn("Bau das Projekt."));

  EXPECT_EQ(rig.server.chatRequests().size(), 4u) << "the plan hint comes at most twice in a row";
  const auto notices = rig.sink->of("notice");
  EXPECT_EQ(notices, (std::vector<std::string>{"Macht von selbst weiter, noch 3 Schritte offen.",
                                               "Macht von selbst weiter, noch 3 Schritte offen."}));
  const auto history = rig.agent->Messages();
  // Index 4 follows the user's message, the plan call, its tool answer and the first question.
  const Message& hint = history[4];
  EXPECT_TRUE(hint.Auto);
  EXPECT_EQ(hint.Content,
            "[Hinweis der App: Auf deiner Liste ist noch offen: Test schreiben; Doku; Aufräumen. Arbeite jetzt "
            "weiter, der Nutzer muss nicht „weiter“ schreiben. Schon Erledigtes setzt du mit update_plan auf fertig. "
            "Was gelöscht, veröffentlicht oder bezahlt würde und nicht ausdrücklich bestellt ist, lässt du aus. "
            "Brauchst du wirklich eine Entscheidung, stell genau eine Frage.]");
  expectSendable(history);
}

TEST(AgentAuto, AGoAheadQuestionWithoutAPlanGoesToTheUser) {
  AgentRig rig;
  rig.agent->Auto = true;
  rig.server.push({textReply("Soll ich weitermachen?"), textReply("nie gefragt")});
  ASSERT_TRUE(rig.turn("Bau das Projekt."));
  EXPECT_EQ(rig.server.chatRequests().size(), 1u);
}

TEST(AgentAuto, TheUsersGoOnFollowsAPlanFromAnEarlierTurn) {
  // Turn one sets a plan with one open step while Auto is off. In turn two, only the go-on message
  // lets the plan hints answer the question: 2 + 3 requests with two hints. Any other message
  // sends the question to the user: 2 + 1 requests.
  for (const std::string said : {"ok, mach weiter", "Erzähl mir was."}) {
    SCOPED_TRACE(said);
    const bool goOn = said == "ok, mach weiter";
    AgentRig rig;
    rig.server.push({callsReply({{"update_plan", planArgs({{"Eins", "fertig"}, {"Zwei", "offen"}})}}),
                     textReply("Plan steht.")});
    ASSERT_TRUE(rig.turn("Plane das."));

    rig.agent->Auto = true;
    rig.server.push({textReply("Soll ich den nächsten Schritt machen?"), textReply("Erledigt."), textReply("Erledigt."),
                     textReply("nie gefragt")});
    ASSERT_TRUE(rig.turn(said));
    EXPECT_EQ(rig.server.chatRequests().size(), goOn ? 5u : 3u);
    EXPECT_EQ(count(rig.sink->of("notice"), "Macht von selbst weiter, noch 1 Schritt offen."), goOn ? 2u : 0u);
  }
}

TEST(AgentAuto, AStepMarkedDoneStartsThePlanHintsAgain) {
  AgentRig rig;
  rig.agent->Auto = true;
  // Trace: the plan has 2 open steps, and two replies without progress each get a hint. The
  // update_plan call that marks Eins done counts as progress and resets the two-in-a-row limit, so
  // two more hints follow with 1 step open. The seventh reply then ends the turn.
  rig.server.push({callsReply({{"update_plan", planArgs({{"Eins", "offen"}, {"Zwei", "offen"}})}}),
                   textReply("Erster Teil läuft."), textReply("Hm."),
                   callsReply({{"update_plan", planArgs({{"Eins", "fertig"}, {"Zwei", "offen"}})}}),
                   textReply("Eins ist fertig."), textReply("Hm."), textReply("Hm.")});
  ASSERT_TRUE(rig.turn("Bau."));
  EXPECT_EQ(rig.server.chatRequests().size(), 7u);
  EXPECT_EQ(rig.sink->of("notice"),
            (std::vector<std::string>{"Macht von selbst weiter, noch 2 Schritte offen.",
                                      "Macht von selbst weiter, noch 2 Schritte offen.",
                                      "Macht von selbst weiter, noch 1 Schritt offen.",
                                      "Macht von selbst weiter, noch 1 Schritt offen."}));
}

TEST(AgentAuto, ARefusedPermissionEndsThePushing) {
  AgentRig rig;
  rig.agent->Auto = true;
  // Mode "fragen" asks before writing, and the rig's decision refuses. After the refusal, the
  // following announcement gets no hint.
  rig.tools->SetMode("fragen");
  rig.decision = Decision::Refuse;
  rig.server.push({callsReply({{"write_file", R"({"path":"a.txt","content":"x"})"}}),
                   textReply("Ich werde jetzt etwas anderes versuchen.")});
  ASSERT_TRUE(rig.turn("Schreib a.txt."));
  EXPECT_EQ(rig.server.chatRequests().size(), 2u);
  EXPECT_TRUE(rig.sink->of("notice").empty());
}

TEST(AgentAuto, ACutTextAnswerIsContinuedUpToFourTimes) {
  AgentRig rig;
  rig.agent->Auto = true;
  // Six cut replies are queued but only five are requested: the first, plus four continuations
  // that each bring a notice. The fifth cut ends the turn with the cut-answer notice instead.
  for (int i = 0; i < 6; ++i) rig.server.push(textReply("Teil " + std::to_string(i), "length"));
  ASSERT_TRUE(rig.turn("Schreib viel."));
  EXPECT_EQ(rig.server.chatRequests().size(), 5u);
  const auto notices = rig.sink->of("notice");
  EXPECT_EQ(count(notices, "Macht von selbst weiter, die Antwort war zu lang für ein Stück."), 4u);
  EXPECT_EQ(notices.back(),
            "Die Antwort wurde wegen der Längengrenze abgeschnitten. Schreib „weiter“, um fortzusetzen.");
}

TEST(AgentAuto, PlanModeNeverPushes) {
  AgentRig rig;
  rig.agent->Auto = true;
  // In plan mode the announcement ends the turn even though Auto is on.
  rig.tools->SetMode("plan");
  rig.server.push({textReply("Ich werde jetzt die Tests anpassen."), textReply("nie gefragt")});
  ASSERT_TRUE(rig.turn("Plane."));
  EXPECT_EQ(rig.server.chatRequests().size(), 1u);
}

TEST(AgentAuto, TheStepAllowanceIsFiveTimesLargerWithAuto) {
  for (bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "auto" : "manual");
    AgentRig rig;
    rig.agent->MaxSteps = 3;
    rig.agent->Auto = automatic;
    // MaxSteps 3 allows three requests without Auto and 3 × 5 = 15 with it. One reply more than
    // the allowance is queued, so the turn would go on if the allowance did not stop it.
    const int allowance = automatic ? 15 : 3;
    for (int i = 0; i <= allowance; ++i) {
      // Each call writes different content, so no two calls are identical.
      rig.server.push(callsReply({{"write_file", R"({"path":"f.txt","content":")" + std::to_string(i) + R"("})"}}));
    }
    auto done = rig.turn("Hör nie auf.");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(),
              "Das waren sehr viele Schritte hintereinander, darum eine Pause. Du kannst einfach weitermachen.");
    EXPECT_EQ(rig.server.chatRequests().size(), static_cast<size_t>(allowance));
    // The turn stops in the middle, yet every call in the stored history still has its answer.
    expectSendable(rig.agent->Messages());
  }
}

// A model that reads another file in every step and never changes anything.
void pushReads(AgentRig& rig, int steps) {
  // The counter is static, so names keep advancing across tests in the same program. The modulo
  // wraps at 100, so up to 100 consecutive reads use distinct names.
  static int file = 0;
  for (int i = 0; i < steps; ++i) {
    const std::string name = "f" + std::to_string(file++ % 100) + ".txt";
    rig.server.push(callsReply({{"read_file", R"({"path":")" + name + R"("})"}}));
  }
}

void writeFiles(const AgentRig& rig) {
  // Creates f0.txt to f99.txt with one line each, so every read that pushReads scripts finds its
  // file.
  for (int i = 0; i < 100; ++i) std::ofstream(rig.dir / ("f" + std::to_string(i) + ".txt")) << "Zeile " << i << "\n";
}

TEST(AgentAuto, ALongReadingStreakStopsTheTurn) {
  AgentRig rig;
  writeFiles(rig);
  // 46 replies are queued, and the guard stops after the 45th read, so the 46th reply is never
  // requested.
  pushReads(rig, 46);
  auto done = rig.turn("Sieh dir alles an.");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(),
            "Die KI hat lange nur gelesen und nichts geändert, darum habe ich sie angehalten. Sag ihr am besten, "
            "womit sie anfangen soll, oder mach einfach weiter.");
  EXPECT_EQ(rig.server.chatRequests().size(), 45u);
  const auto ends = rig.sink->ends();
  ASSERT_EQ(ends.size(), 45u);
  // Warnings appear in the tool results at steps 14, 24, 34 and 44, that is every ten steps from
  // 14 on. ends is zero-based, hence step - 1.
  for (size_t step : {14u, 24u, 34u, 44u}) {
    EXPECT_NE(ends[step - 1].result.find("Du liest seit " + std::to_string(step) + " Schritten, ohne etwas zu ändern."),
              std::string::npos)
        << step;
  }
  // Step 15 comes right after a warning and carries no app hint, so the warnings appear only at
  // the ten-step marks.
  EXPECT_EQ(ends[14].result.find("Hinweis der App"), std::string::npos);
  expectSendable(rig.agent->Messages());
}

TEST(AgentAuto, WithAutoTheReadingStreakGetsOneNudgeThenStops) {
  AgentRig rig;
  rig.agent->Auto = true;
  writeFiles(rig);
  // With Auto, the 45th read brings a nudge instead of a stop, and the streak counts from zero
  // again. Another 45 reads then stop the turn at 90 requests, and the 91st reply is never
  // requested.
  pushReads(rig, 91);
  auto done = rig.turn("Sieh dir alles an.");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(),
            "Die KI hat lange nur gelesen und nichts geändert, darum habe ich sie angehalten. Sag ihr am besten, "
            "womit sie anfangen soll, oder mach einfach weiter.");
  EXPECT_EQ(rig.server.chatRequests().size(), 90u) << "the guard starts afresh after the nudge";
  EXPECT_EQ(rig.sink->of("notice"),
            std::vector<std::string>{"Macht von selbst weiter, nach viel Lesen kommt jetzt die Arbeit."});
  // Request index 45 is the 46th request, the first one after the nudge, and the nudge is its last
  // message.
  const auto sent = rig.sentMessages(45);
  EXPECT_EQ(sent[sent.size() - 1]["content"],
            "[Hinweis der App: Du hast sehr lange nur gelesen. Hör damit auf. War es eine Frage, beantworte sie jetzt "
            "mit dem, was du weißt. Sonst ändere jetzt die erste Stelle.]");
}

}  // namespace
}  // namespace varnix
