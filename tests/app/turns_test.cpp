// Turns through the bridge: questions, stops, parallel sessions, the guards of sending.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/agent_rig.h"
#include "app_rig.h"
#include "store/session.h"

namespace varnix::testing {
namespace {

using namespace std::chrono_literals;

// Streams a reply whose start is delayed by wait, so the turn keeps running while the test acts;
// the usage figures feed the done event.
fake::Reply slowText(const std::string& text, fake::Ms wait) {
  return fake::Reply::stream(
      {fake::start().after(wait), fake::text(text), fake::finish("stop"), fake::usage(300, 20, 50)});
}

// Keeps, in order, the names of events whose object payload carries this sid, so order checks
// ignore other sessions and events without a payload.
std::vector<std::string> names(const std::vector<SentEvent>& events, const std::string& sid) {
  std::vector<std::string> out;
  for (const SentEvent& e : events) {
    if (e.payload.is_object() && e.payload.value("sid", "") == sid) out.push_back(e.name);
  }
  return out;
}

TEST(AppTurns, FullTurnWithAPermissionAnsweredAlways) {
  AppRig rig;
  rig.server.push(callsReply({{"write_file", R"({"path":"a.txt","content":"eins"})"}}));
  rig.server.push(callsReply({{"write_file", R"({"path":"b.txt","content":"zwei"})"}}));
  rig.server.push(textReply("Beide Dateien sind angelegt."));
  const std::string sid = rig.openProject();
  // Answering from the event hook stands in for the user; "immer" also covers the second write, so
  // only one question is asked.
  rig.shell->onEvent = [&](const SentEvent& e) {
    if (e.name == "perm") rig.app->Answer(e.payload["id"], "immer", "");
  };

  // Send returns the turn number, 1 for the first; the surrounding spaces are trimmed, as the
  // title and first item show.
  auto number = rig.call("Send", json::array({sid, "  Leg zwei Dateien an  "}));
  ASSERT_TRUE(number) << number.error().text();
  EXPECT_EQ(*number, 1);
  const auto done = rig.waitDone(sid);
  EXPECT_EQ(done["error"], "");
  EXPECT_FALSE(done["canceled"].get<bool>());
  EXPECT_DOUBLE_EQ(done["tps"].get<double>(), 50.0);

  EXPECT_EQ(readFile(rig.project / "a.txt"), "eins");
  EXPECT_EQ(readFile(rig.project / "b.txt"), "zwei");
  const auto perms = rig.shell->named("perm");
  ASSERT_EQ(perms.size(), 1u) << "the second file needs no question after \"immer\"";
  EXPECT_EQ(perms[0].payload["id"], "p1");
  EXPECT_EQ(perms[0].payload["sid"], sid);
  EXPECT_EQ(perms[0].payload["path"], "a.txt");
  EXPECT_FALSE(perms[0].payload.contains("questions"));

  const auto order = names(rig.shell->events(), sid);
  // Position of the first event with that name; a missing name gives order.size() and makes the
  // comparisons fail.
  const auto at = [&](const std::string& name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  // Tool start, question, file change, tool end and text come in this order, with done last.
  EXPECT_LT(at("toolStart"), at("perm"));
  EXPECT_LT(at("perm"), at("file"));
  EXPECT_LT(at("file"), at("toolEnd"));
  EXPECT_LT(at("toolEnd"), at("text"));
  EXPECT_EQ(order.back(), "done");

  // Every message was stored; the title comes from the first request.
  auto stored = loadSession(sid);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Title, "Leg zwei Dateien an");
  // Six messages: the request, two assistant tool calls with their two results, and the final
  // answer.
  EXPECT_EQ(stored->Messages.size(), 6u);
  auto state = rig.call("GetState");
  EXPECT_FALSE((*state)["busy"].get<bool>());
  EXPECT_EQ((*state)["items"][0]["text"], "Leg zwei Dateien an");
  EXPECT_TRUE((*state)["perms"].empty());
}

TEST(AppTurns, StopWhileAQuestionWaitsEndsTheTurnAsCancelled) {
  AppRig rig;
  rig.server.push(callsReply({{"write_file", R"({"path":"a.txt","content":"eins"})"}}));
  const std::string sid = rig.openProject();
  ASSERT_TRUE(rig.call("Send", json::array({sid, "Schreib a.txt"})));
  auto perm = rig.shell->waitFor("perm");
  ASSERT_TRUE(perm);

  // While the question waits: the snapshot lists it, sending is refused.
  auto state = rig.call("GetState");
  EXPECT_TRUE((*state)["busy"].get<bool>());
  ASSERT_EQ((*state)["perms"].size(), 1u);
  EXPECT_EQ((*state)["perms"][0]["id"], perm->payload["id"]);
  auto again = rig.call("Send", json::array({sid, "noch was"}));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), kBusyText);

  // Stopping while the question waits cancels the turn without an error, and the file is never
  // written.
  ASSERT_TRUE(rig.call("Stop", json::array({sid})));
  const auto done = rig.waitDone(sid);
  EXPECT_TRUE(done["canceled"].get<bool>());
  EXPECT_EQ(done["error"], "");
  EXPECT_FALSE(std::filesystem::exists(rig.project / "a.txt"));
  state = rig.call("GetState");
  EXPECT_TRUE((*state)["perms"].empty());
  EXPECT_FALSE((*state)["busy"].get<bool>());
  // A late answer to the ended question is ignored.
  ASSERT_TRUE(rig.call("Answer", json::array({perm->payload["id"], "ja", ""})));
}

TEST(AppTurns, StopRunsTheTurnsCancelCallbacksWithoutTheBackendsLock) {
  AppRig rig;
  // The five-second delay keeps the turn running while the hook is attached and Stop is called.
  rig.server.push(slowText("Antwort", 5000ms));
  const std::string sid = rig.openProject();
  ASSERT_TRUE(rig.call("Send", json::array({sid, "Lass dir Zeit"})));
  // openRecord gives the session's live record, whose turn context the hook attaches to.
  auto l = rig.app->openRecord(sid);
  ASSERT_TRUE(l);
  // What a tool hooks onto the turn's context runs when the user stops it.
  std::atomic<bool> ran{false}, lockFree{false};
  // The hook records whether the backend could be entered while it ran.
  CancelHook hook((*l)->turn, [&] {
    lockFree = backendAnswers(*rig.app);
    ran = true;
  });
  ASSERT_TRUE(rig.call("Stop", json::array({sid})));
  EXPECT_TRUE(rig.waitDone(sid)["canceled"].get<bool>());
  EXPECT_TRUE(ran);
  EXPECT_TRUE(lockFree) << "the cancel callbacks ran under the backend's lock";
}

TEST(AppTurns, QuestionsToTheUserComeBackAsAnswers) {
  AppRig rig;
  // Two questions, the second without options.
  rig.server.push(callsReply(
      {{"ask_user", R"({"questions":[{"text":"Welche Farbe?","options":["Rot","Blau"]},{"text":"Name?","options":[]}]})"}}));
  rig.server.push(textReply("Gut."));
  const std::string sid = rig.openProject();
  rig.shell->onEvent = [&](const SentEvent& e) {
    // The answer array gives "Blau" for the first question and "" for the second, which reaches
    // the model as left open.
    if (e.name == "perm") rig.app->Answer(e.payload["id"], "ja", R"(["Blau", ""])");
  };
  ASSERT_TRUE(rig.call("Send", json::array({sid, "Frag mich"})));
  EXPECT_EQ(rig.waitDone(sid)["error"], "");
  const auto perm = rig.shell->named("perm").at(0).payload;
  EXPECT_EQ(perm["kind"], "question");
  EXPECT_EQ(perm["questions"][0]["options"][1]["label"], "Blau");
  // The last message of the last chat request is the tool result that carries the answers.
  const auto sent = rig.server.chatRequests().back().json()["messages"];
  EXPECT_NE(sent.back()["content"].get<std::string>().find("Blau"), std::string::npos);
  EXPECT_NE(sent.back()["content"].get<std::string>().find("(offen gelassen, entscheide selbst)"), std::string::npos);
}

TEST(AppTurns, TwoSessionsRunTurnsAtTheSameTime) {
  AppRig rig;
  rig.server.push(slowText("Antwort", 3000ms));
  rig.server.push(slowText("Antwort", 3000ms));
  const std::string first = rig.openProject();
  // NewSession from the first session gives a second live session in the same folder.
  const std::string second = (*rig.call("NewSession", json::array({first})))["sessionId"];
  ASSERT_NE(first, second);
  ASSERT_TRUE(rig.call("Send", json::array({first, "eins"})));
  ASSERT_TRUE(rig.call("Send", json::array({second, "zwei"})));

  // Each reply takes seconds: both requests arriving means both turns run.
  ASSERT_TRUE(rig.server.waitForRequests(2, 10s)) << "the second turn waited for the first";
  // Both sessions report busy while their replies are still delayed.
  auto a = rig.call("OpenSession", json::array({first}));
  auto b = rig.call("OpenSession", json::array({second}));
  EXPECT_TRUE((*a)["busy"].get<bool>());
  EXPECT_TRUE((*b)["busy"].get<bool>());
  EXPECT_EQ(rig.waitDone(first)["error"], "");
  EXPECT_EQ(rig.waitDone(second)["error"], "");
}

TEST(AppTurns, PendingQuestionsBelongToTheirSession) {
  AppRig rig;
  rig.server.push(callsReply({{"write_file", R"({"path":"a.txt","content":"1"})"}}));
  rig.server.push(callsReply({{"write_file", R"({"path":"b.txt","content":"2"})"}}));
  const std::string first = rig.openProject();
  ASSERT_TRUE(rig.call("Send", json::array({first, "eins"})));
  ASSERT_TRUE(rig.shell->waitFor("perm"));
  // The second session is made while the first waits on its question.
  const std::string second = (*rig.call("NewSession", json::array({first})))["sessionId"];
  ASSERT_TRUE(rig.call("Send", json::array({second, "zwei"})));
  // Waits until the second perm event has arrived.
  ASSERT_TRUE(rig.shell->waitFor("perm", {}, 20s, 2));

  for (const std::string& sid : {first, second}) {
    auto s = rig.call("OpenSession", json::array({sid}));
    ASSERT_EQ((*s)["perms"].size(), 1u);
    EXPECT_EQ((*s)["perms"][0]["sid"], sid);
  }
  auto list = rig.call("ListSessions", json::array({""}));
  ASSERT_TRUE(list);
  size_t waiting = 0;
  // Counts sessions that are both busy and waiting on a question; both sessions must be.
  for (const auto& info : *list) waiting += info["waiting"].get<bool>() && info["busy"].get<bool>();
  EXPECT_EQ(waiting, 2u);
  // Stopping both ends the waiting questions and their turns.
  rig.app->Stop(first);
  rig.app->Stop(second);
  EXPECT_TRUE(rig.waitDone(first)["canceled"].get<bool>());
  EXPECT_TRUE(rig.waitDone(second)["canceled"].get<bool>());
}

TEST(AppTurns, SendingIsRefusedWithTheRightText) {
  AppRig rig;
  const std::string sid = rig.openProject();
  const std::string png = "data:image/png;base64,iVBORw0KGgo=";
  struct Case {
    std::string sid;
    std::string text;
    std::vector<std::string> pictures;
    std::string error;
  };
  // An unknown session, blank text, five pictures where four is the limit, a GIF, and a PNG of 1.6
  // million data characters each get their own text.
  const std::vector<Case> cases{
      {"20990101-000000-000000", "Hallo", {}, std::string(kNotLiveText)},
      {sid, "   ", {}, "Die Nachricht ist leer."},
      {sid, "x", {png, png, png, png, png}, "Höchstens 4 Bilder in einer Nachricht."},
      {sid, "x", {"data:image/gif;base64,R0lG"}, "Dieses Bild lässt sich nicht mitschicken."},
      {sid, "x", {"data:image/png;base64," + std::string(1600000, 'A')}, "Dieses Bild lässt sich nicht mitschicken."},
  };
  for (const Case& c : cases) {
    auto r = rig.call("SendImages", json::array({c.sid, c.text, c.pictures}));
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text(), c.error);
  }
  // None of the refused sends reached the server.
  EXPECT_TRUE(rig.server.chatRequests().empty());
}

TEST(AppTurns, APictureWithoutTextIsTitledAndCounted) {
  AppRig rig;
  rig.server.push(textReply("Ein Bild."));
  rig.server.push(textReply("Noch eins."));
  const std::string sid = rig.openProject();
  const std::string png = "data:image/png;base64,iVBORw0KGgo=";
  // Empty text with one picture is accepted as turn 1; the session is titled "Bild", and the next
  // send is turn 2.
  auto first = rig.call("SendImages", json::array({sid, "", json::array({png})}));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1);
  rig.waitDone(sid);
  auto second = rig.call("Send", json::array({sid, "Und jetzt?"}));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 2);
  rig.waitDone(sid, 2);
  EXPECT_EQ((*rig.call("GetState"))["title"], "Bild");
}

TEST(AppTurns, AFailedTurnReportsItsErrorAndKeepsTheMessages) {
  AppRig rig;
  // A 400 from the server ends the turn with an error, not as cancelled, and the user's message is
  // still stored.
  rig.server.push(fake::Reply::status(400, R"({"error":{"message":"kaputt"}})"));
  const std::string sid = rig.openProject();
  ASSERT_TRUE(rig.call("Send", json::array({sid, "Hallo"})));
  const auto done = rig.waitDone(sid);
  EXPECT_FALSE(done["canceled"].get<bool>());
  EXPECT_NE(done["error"].get<std::string>(), "");
  auto stored = loadSession(sid);
  ASSERT_TRUE(stored);
  ASSERT_FALSE(stored->Messages.empty());
  EXPECT_EQ(stored->Messages[0].Content, "Hallo");
}

TEST(AppTurns, CompactSummarisesAndTellsTheWindow) {
  AppRig rig;
  // Three answers of 3000 characters each build up the history; the fourth scripted reply is the
  // summary Compact receives.
  for (int i = 0; i < 3; ++i) rig.server.push(textReply(std::string(3000, 'a' + i)));
  rig.server.push(textReply("Zusammenfassung: alles gut."));
  const std::string sid = rig.openProject();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(rig.call("Send", json::array({sid, "Frage " + std::to_string(i)})));
    // waitDone counts done events, so turn i waits for event i + 1.
    rig.waitDone(sid, i + 1);
  }
  ASSERT_TRUE(rig.call("Compact", json::array({sid})));
  // Compacting counts as the fourth turn.
  EXPECT_EQ(rig.waitDone(sid, 4)["error"], "");
  auto notice = rig.shell->waitFor("notice");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->payload["text"],
            "Der Verlauf wurde für die KI zusammengefasst. Hier im Chat bleibt alles sichtbar.");
  auto stored = loadSession(sid);
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->Summary.find("alles gut"), std::string::npos);
  // The window still shows every message.
  EXPECT_EQ((*rig.call("GetState"))["items"].size(), 6u);
}

TEST(AppTurns, ClosingAsksOnlyWhileATurnRuns) {
  AppRig rig;
  // false lets the window close; without a running turn nothing is asked, and the shell's call
  // count stays at one.
  EXPECT_FALSE(rig.app->beforeClose());
  EXPECT_TRUE(rig.shell->calls().size() == 1) << "no question without a running turn";

  rig.server.push(callsReply({{"write_file", R"({"path":"a.txt","content":"1"})"}}));
  const std::string sid = rig.openProject();
  ASSERT_TRUE(rig.call("Send", json::array({sid, "los"})));
  ASSERT_TRUE(rig.shell->waitFor("perm"));
  // While a turn waits on a question, "no" keeps the window open (true); "yes" and a failing
  // dialog both let it close.
  rig.shell->yesAnswer = false;
  EXPECT_TRUE(rig.app->beforeClose());
  EXPECT_EQ(rig.shell->calls().back(), "question:varnix|Die KI arbeitet noch. Trotzdem schließen?");
  rig.shell->yesAnswer = true;
  EXPECT_FALSE(rig.app->beforeClose());
  rig.shell->dialogError = "kein Dialog";
  EXPECT_FALSE(rig.app->beforeClose());

  // shutdown cancels the running turn.
  rig.app->shutdown();
  EXPECT_TRUE(rig.waitDone(sid)["canceled"].get<bool>());
}

TEST(AppTurns, ShutdownStopsBackgroundCommands) {
  // The hook answers any question, so the turn can finish with the command started.
  AppRig rig([](Config& cfg) { cfg.Mode = "auto"; });
  rig.server.push(callsReply({{"start_background", R"({"command":"sleep 30"})"}}));
  rig.server.push(textReply("Läuft."));
  const std::string sid = rig.openProject();
  rig.shell->onEvent = [&](const SentEvent& e) {
    if (e.name == "perm") rig.app->Answer(e.payload["id"], "ja", "");
  };
  ASSERT_TRUE(rig.call("Send", json::array({sid, "Starte etwas"})));
  rig.waitDone(sid);
  auto state = rig.call("GetState");
  // After the turn has ended, the background command is still running.
  ASSERT_EQ((*state)["bg"].size(), 1u);
  EXPECT_TRUE((*state)["bg"][0]["running"].get<bool>());
  ASSERT_TRUE(rig.shell->waitFor("bg"));
  // shutdown stops the command, so the state then reports it as not running.
  rig.app->shutdown();
  state = rig.call("GetState");
  EXPECT_FALSE((*state)["bg"][0]["running"].get<bool>());
}

}  // namespace
}  // namespace varnix::testing
