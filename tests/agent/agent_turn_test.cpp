// The turn loop against the fake model server with a real toolbox: tool
// calls that change files, failures, repetitions, empty and cut replies, and
// what the history holds for the next request afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent/agent_rig.h"

namespace varnix {
namespace {

using namespace fake;
using testing::AgentRig;
using testing::callsReply;
using testing::expectSendable;
using testing::readFile;
using testing::textReply;

// Appended to the result of the third identical call in a row; the tests check it with ends_with.
const std::string kRepeatHint =
    "\n\n(Hinweis der App: Dieser Aufruf kam jetzt mehrmals hintereinander mit demselben Ergebnis. Geh anders vor "
    "oder frag den Nutzer.)";

TEST(AgentTurn, CallsToolsWritesFilesAndKeepsTheConversation) {
  AgentRig rig;
  // Step 1 writes two files after a short text, step 2 reads one back, and step 3 answers in text.
  rig.server.push({callsReply({{"write_file", R"({"path":"src/a.txt","content":"eins\n"})"},
                               {"write_file", R"({"path":"b.txt","content":"zwei\n"})"}},
                              "Ich lege zwei Dateien an."),
                   callsReply({{"read_file", R"({"path":"src/a.txt"})"}}), textReply("Beide Dateien sind da.")});

  ASSERT_TRUE(rig.turn("Leg zwei Dateien an."));
  EXPECT_EQ(readFile(rig.dir / "src/a.txt"), "eins\n");
  EXPECT_EQ(readFile(rig.dir / "b.txt"), "zwei\n");

  const auto history = rig.agent->Messages();
  // The seven messages: user, assistant with two calls, two tool answers in call order, assistant
  // with the read call, its answer, and the final text.
  ASSERT_EQ(history.size(), 7u);
  EXPECT_EQ(history[0].Role, "user");
  EXPECT_EQ(history[0].Content, "Leg zwei Dateien an.");
  EXPECT_EQ(history[1].Content, "Ich lege zwei Dateien an.");
  ASSERT_EQ(history[1].ToolCalls.size(), 2u);
  EXPECT_EQ(history[2].ToolCallID, history[1].ToolCalls[0].ID);
  EXPECT_EQ(history[3].ToolCallID, history[1].ToolCalls[1].ID);
  EXPECT_NE(history[5].Content.find("eins"), std::string::npos) << history[5].Content;
  EXPECT_EQ(history[6].Role, "assistant");
  EXPECT_EQ(history[6].Content, "Beide Dateien sind da.");
  expectSendable(history);

  const auto starts = rig.sink->starts();
  ASSERT_EQ(starts.size(), 3u);
  // The sink's ids t1, t2, … are numbered by the agent across steps, apart from the call_N ids the
  // server sends.
  EXPECT_EQ(starts[0].id, "t1");
  EXPECT_EQ(starts[0].name, "write_file");
  EXPECT_EQ(starts[0].label, "Schreiben");
  EXPECT_EQ(starts[0].summary, "src/a.txt");
  EXPECT_EQ(starts[2].id, "t3");
  EXPECT_EQ(starts[2].label, "Lesen");
  const auto ends = rig.sink->ends();
  ASSERT_EQ(ends.size(), 3u);
  // The sink's result equals the stored tool message.
  EXPECT_EQ(ends[0].result, history[2].Content) << "the window shows exactly what the model reads";
  EXPECT_FALSE(ends[0].failed);
  // Uses lists the turn's calls in order, with arguments and failure flags.
  EXPECT_EQ(rig.agent->Uses(), (std::vector<toolUse>{{"write_file", R"({"path":"src/a.txt","content":"eins\n"})", false},
                                                     {"write_file", R"({"path":"b.txt","content":"zwei\n"})", false},
                                                     {"read_file", R"({"path":"src/a.txt"})", false}}));

  // Each step's request carries everything before it; the second step sees both results.
  const auto second = rig.sentMessages(1);
  // The second request holds system, user, the assistant with two calls and both tool answers, so
  // five messages.
  ASSERT_EQ(second.size(), 5u);
  EXPECT_EQ(second[0]["role"], "system");
  EXPECT_EQ(second[4]["role"], "tool");
  EXPECT_GE(rig.sink->of("context").size(), 4u);
  EXPECT_GE(rig.sink->of("changed").size(), 7u) << "every appended message is stored";
}

TEST(AgentTurn, CallIdsContinueAcrossTurns) {
  AgentRig rig;
  // Two turns with one list_dir each: the sink ids go on as t1 then t2, while Uses holds only the
  // second turn's call.
  rig.server.push({callsReply({{"list_dir", "{}"}}), textReply("Erste."), callsReply({{"list_dir", R"({"path":"."})"}}),
                   textReply("Zweite.")});
  ASSERT_TRUE(rig.turn("Eins"));
  ASSERT_TRUE(rig.turn("Zwei"));
  const auto starts = rig.sink->starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].id, "t1");
  EXPECT_EQ(starts[1].id, "t2");
  EXPECT_EQ(rig.agent->Uses().size(), 1u) << "only the last turn's calls";
  EXPECT_EQ(rig.tools->turn(), 2);
}

TEST(AgentTurn, FailingToolsReachTheModelAsErrorsAndTheGuardSpeaksUp) {
  AgentRig rig;
  std::vector<testing::ScriptedCall> missing;
  // Nine reads of files that do not exist, all in one reply, so the failures come one after
  // another.
  for (int i = 1; i <= 9; ++i) missing.push_back({"read_file", R"({"path":"fehlt)" + std::to_string(i) + R"(.txt"})"});
  rig.server.push({callsReply(missing), textReply("Die Dateien fehlen.")});

  ASSERT_TRUE(rig.turn("Lies die Dateien."));
  const auto ends = rig.sink->ends();
  ASSERT_EQ(ends.size(), 9u);
  for (const auto& end : ends) {
    EXPECT_TRUE(end.failed);
    EXPECT_TRUE(end.result.starts_with("FEHLER: ")) << end.result;
  }
  // Index 3 is the 4th failure and index 7 the 8th, and both carry the streak hint. The 9th has
  // none, so the hint comes at the 4th and 8th failures, not at every failure after the 4th.
  EXPECT_NE(ends[3].result.find("(Hinweis der App: 4 Fehlschläge hintereinander."), std::string::npos);
  EXPECT_NE(ends[7].result.find("(Hinweis der App: 8 Fehlschläge hintereinander."), std::string::npos);
  EXPECT_EQ(ends[8].result.find("Fehlschläge"), std::string::npos);
  const auto notices = rig.sink->of("notice");
  // The notice for eight failures in a row is given once.
  EXPECT_EQ(std::count(notices.begin(), notices.end(),
                       "Die KI ist an derselben Stelle achtmal hintereinander gescheitert. Schau am besten kurz hin "
                       "oder gib ihr einen Tipp."),
            1);
  for (const toolUse& use : rig.agent->Uses()) EXPECT_TRUE(use.failed);
  expectSendable(rig.agent->Messages());
}

TEST(AgentTurn, UnknownToolsAndBrokenArgumentsAreNotRun) {
  AgentRig rig;
  // "zaubern" is unknown and fails. "functions.WriteFile" resolves to write_file but has no path,
  // so it fails. "write-file" gets its arguments as a JSON-encoded string; these are unwrapped and
  // the call writes ok.txt.
  rig.server.push({callsReply({{"zaubern", R"({"x":1})"}, {"functions.WriteFile", R"({"content":"ohne Pfad"})"},
                               {"write-file", R"("{\"path\":\"ok.txt\",\"content\":\"da\"}")"}}),
                   textReply("Gut.")});
  ASSERT_TRUE(rig.turn("Mach."));
  const auto ends = rig.sink->ends();
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_TRUE(ends[0].failed);
  EXPECT_TRUE(ends[1].failed);
  EXPECT_FALSE(ends[2].failed) << ends[2].result;
  EXPECT_EQ(readFile(rig.dir / "ok.txt"), "da");
  const auto history = rig.agent->Messages();
  // The name "functions.WriteFile" is stored as write_file.
  EXPECT_EQ(history[1].ToolCalls[1].Function.Name, "write_file") << "names are normalised in the history";
  EXPECT_EQ(history[1].ToolCalls[2].Function.Arguments, R"({"path":"ok.txt","content":"da"})")
      << "repaired arguments replace what the model wrote";
  expectSendable(history);
}

TEST(AgentTurn, TheThirdIdenticalCallGetsTheRepetitionHint) {
  AgentRig rig;
  // Three steps, each with one list_dir {}: the second result has no hint and the third ends with
  // it.
  for (int i = 0; i < 3; ++i) rig.server.push(callsReply({{"list_dir", "{}"}}));
  rig.server.push(textReply("Fertig."));
  ASSERT_TRUE(rig.turn("Schau dich um."));
  const auto ends = rig.sink->ends();
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_FALSE(ends[1].result.ends_with(kRepeatHint));
  EXPECT_TRUE(ends[2].result.ends_with(kRepeatHint)) << ends[2].result;
  expectSendable(rig.agent->Messages());
}

TEST(AgentTurn, SixIdenticalCallsStopTheTurnAfterTheStepsCalls) {
  AgentRig rig;
  // Two identical calls in step 1 and five more in step 2. The sixth identical call comes in step
  // 2, yet the rest of that step still runs, giving 7 results. No third request goes out.
  rig.server.push(callsReply({{"list_dir", "{}"}, {"list_dir", "{}"}}));
  rig.server.push(callsReply({{"list_dir", "{}"}, {"list_dir", "{}"}, {"list_dir", "{}"}, {"list_dir", "{}"},
                              {"list_dir", "{}"}}));
  rig.server.push(textReply("nie gefragt"));

  auto done = rig.turn("Schau dich um.");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(),
            "Die KI wiederholt immer wieder denselben Schritt und wurde angehalten. Sag ihr, was sie anders machen "
            "soll.");
  EXPECT_EQ(rig.sink->ends().size(), 7u) << "the calls of the step all ran";
  EXPECT_EQ(rig.server.chatRequests().size(), 2u);
  expectSendable(rig.agent->Messages());
}

TEST(AgentTurn, EmptyReplies) {
  const Reply empty = textReply("");
  {
    AgentRig rig;
    // Three empty replies in a row end the turn with an error, and the fourth reply is never
    // requested. Only the user's message stays in the history, and each retry resends the same
    // request.
    rig.server.push({empty, empty, empty, textReply("nie gefragt")});
    auto done = rig.turn("Hallo?");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(),
              "Das Modell hat mehrmals leer geantwortet. Formuliere die Aufgabe etwas anders oder probier es noch "
              "einmal.");
    EXPECT_EQ(rig.server.chatRequests().size(), 3u);
    EXPECT_EQ(rig.agent->Messages().size(), 1u) << "nothing is appended for an empty reply";
    EXPECT_EQ(rig.sentMessages(2), rig.sentMessages(0)) << "the same request goes out again";
  }
  {
    AgentRig rig;
    // A reply of only whitespace also counts as empty, so "Hallo!" is accepted after two empty
    // tries.
    rig.server.push({empty, textReply("  \n"), textReply("Hallo!")});
    ASSERT_TRUE(rig.turn("Hallo?"));
    const auto history = rig.agent->Messages();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1].Content, "Hallo!");
  }
}

TEST(AgentTurn, ACallCutByTheLengthLimitIsNotRun) {
  AgentRig rig;
  // The reply holding two write calls is cut by length. erst.txt is written, while the second call
  // is answered with a failure and zweit.txt is never created.
  rig.server.push(callsReply({{"write_file", R"({"path":"erst.txt","content":"1"})"},
                              {"write_file", R"({"path":"zweit.txt","content":"2"})"}},
                             "", "length"));
  rig.server.push(textReply("Weiter geht's später."));
  ASSERT_TRUE(rig.turn("Schreib."));
  EXPECT_TRUE(std::filesystem::exists(rig.dir / "erst.txt"));
  EXPECT_FALSE(std::filesystem::exists(rig.dir / "zweit.txt"));
  const auto ends = rig.sink->ends();
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[1].result,
            "FEHLER: Der Aufruf wurde wegen der Längengrenze abgeschnitten und nicht ausgeführt. Teile die Arbeit in "
            "kleinere Schritte, z. B. die Datei kurz anlegen und dann mit edit_file ergänzen");
  EXPECT_TRUE(ends[1].failed);
  expectSendable(rig.agent->Messages());
}

TEST(AgentTurn, ATextAnswerCutByTheLengthLimitEndsWithANotice) {
  AgentRig rig;
  rig.server.push(textReply("Das ist eine lange Antw", "length"));
  ASSERT_TRUE(rig.turn("Erzähl."));
  EXPECT_EQ(rig.sink->of("notice"),
            std::vector<std::string>{
                "Die Antwort wurde wegen der Längengrenze abgeschnitten. Schreib „weiter“, um fortzusetzen."});
}

TEST(AgentTurn, CallsWrittenAsTextAreRunAndNeverShown) {
  AgentRig rig;
  // The <tool_call> markup is split across chunks. Only the text before it reaches the sink, and
  // the call inside it runs.
  rig.server.push(Reply::stream(
      {start(), text("Ich lege die Datei an.\n<tool"), text("_call>\n{\"name\": \"write_file\", \"arguments\": "),
       text("{\"path\": \"a.txt\", \"content\": \"hallo\"}}\n</tool_call>"), finish("stop")}));
  rig.server.push(textReply("Erledigt."));
  ASSERT_TRUE(rig.turn("Leg a.txt an."));

  EXPECT_EQ(readFile(rig.dir / "a.txt"), "hallo");
  // The sink keeps the newline before the markup, while the stored content drops it.
  EXPECT_EQ(rig.sink->text(), "Ich lege die Datei an.\nErledigt.");
  const auto history = rig.agent->Messages();
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[1].Content, "Ich lege die Datei an.");
  ASSERT_EQ(history[1].ToolCalls.size(), 1u);
  EXPECT_EQ(history[1].ToolCalls[0].Function.Name, "write_file");
  expectSendable(history);
}

TEST(AgentTurn, CallsInOtherWrittenFormsAreRunAndNeverShown) {
  AgentRig rig;
  // The same happens with the [TOOL_CALLS]name[ARGS]json form, even with the name split across
  // chunks.
  rig.server.push(Reply::stream({start(), text("Ich lege die Datei an.\n[TOOL"), text("_CALLS]write_fi"),
                                 text("le[ARGS]{\"path\": \"a.txt\", \"content\": \"hallo\"}"), finish("stop")}));
  rig.server.push(textReply("Erledigt."));
  ASSERT_TRUE(rig.turn("Leg a.txt an."));

  EXPECT_EQ(readFile(rig.dir / "a.txt"), "hallo");
  EXPECT_EQ(rig.sink->text(), "Ich lege die Datei an.\nErledigt.");
  const auto history = rig.agent->Messages();
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[1].Content, "Ich lege die Datei an.");
  ASSERT_EQ(history[1].ToolCalls.size(), 1u);
  EXPECT_EQ(history[1].ToolCalls[0].Function.Name, "write_file");
  expectSendable(history);
}

// Some models end their reasoning with the call and answer with nothing.
TEST(AgentTurn, ACallWrittenOnlyIntoTheThoughtIsTaken) {
  AgentRig rig;
  // The reply has reasoning only and no text, so the JSON call at the end of the thought is run.
  rig.server.push(Reply::stream({start(), reasoning("Ich brauche die Datei.\n"),
                                 reasoning("{\"name\": \"write_file\", \"arguments\": {\"path\": \"a.txt\", "
                                           "\"content\": \"hallo\"}}"),
                                 finish("stop")}));
  rig.server.push(textReply("Erledigt."));
  ASSERT_TRUE(rig.turn("Leg a.txt an."));
  EXPECT_EQ(readFile(rig.dir / "a.txt"), "hallo");
  const auto history = rig.agent->Messages();
  ASSERT_GE(history.size(), 2u);
  ASSERT_EQ(history[1].ToolCalls.size(), 1u);
  EXPECT_EQ(history[1].ToolCalls[0].Function.Name, "write_file");
  expectSendable(history);

  // With an answer beside it, the thought only thought about the call.
  AgentRig answered;
  // Here the reply also has answer text, so the call in the thought is not run and no file
  // appears.
  answered.server.push(Reply::stream({start(), reasoning("{\"name\": \"write_file\", \"arguments\": {\"path\": "
                                                         "\"a.txt\", \"content\": \"hallo\"}}"),
                                      text("Soll ich die Datei anlegen?"), finish("stop")}));
  ASSERT_TRUE(answered.turn("Leg a.txt an."));
  EXPECT_TRUE(answered.sink->starts().empty());
  EXPECT_FALSE(std::filesystem::exists(answered.dir / "a.txt"));
  EXPECT_EQ(answered.sink->text(), "Soll ich die Datei anlegen?");
}

TEST(AgentTurn, AnIncompleteWrittenCallIsAnsweredAsAFailedListDir) {
  AgentRig rig;
  // The markup is opened but the JSON never finishes, and the reply ends normally. The agent
  // stores a list_dir {} call in its place and answers it with a failure, so the history stays
  // sendable and the content is cut before the markup.
  rig.server.push(textReply("Jetzt schreibe ich.\n<tool_call>\n{\"name\": \"write_file\", \"arguments\": {\"path\": "));
  rig.server.push(textReply("Dann eben nicht."));
  ASSERT_TRUE(rig.turn("Schreib."));

  const auto starts = rig.sink->starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].name, "list_dir");
  EXPECT_EQ(starts[0].arguments, "{}");
  const auto ends = rig.sink->ends();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].result,
            "FEHLER: Dein Werkzeug-Aufruf war unvollständig und wurde nicht ausgeführt. Bitte vollständig wiederholen");
  const auto history = rig.agent->Messages();
  EXPECT_EQ(history[1].Content, "Jetzt schreibe ich.");
  EXPECT_EQ(history[1].ToolCalls[0].Function.Name, "list_dir");
  expectSendable(history);
}

TEST(AgentTurn, AnIncompleteWrittenCallInACutReplyStaysText) {
  AgentRig rig;
  const std::string cut = "Jetzt schreibe ich.\n<tool_call>\n{\"name\": \"write_file\", \"arguments\": {\"path\": ";
  // With the same text cut by length, nothing is taken as a call. The stored content keeps the
  // markup, and the held-back text still reaches the sink.
  rig.server.push(textReply(cut, "length"));
  ASSERT_TRUE(rig.turn("Schreib."));
  EXPECT_TRUE(rig.sink->starts().empty());
  EXPECT_EQ(rig.agent->Messages()[1].Content, cut);
  EXPECT_EQ(rig.sink->text(), cut) << "the held text is released";
}

TEST(AgentTurn, StopDuringTheSecondOfThreeCalls) {
  AgentRig rig;
  const Context ctx = Context().withCancel();
  // When t2, the run_command with sleep 20, starts, a detached thread cancels the captured context
  // 100 ms later.
  rig.sink->onToolStart = [&](const testing::ToolStartReport& start) {
    if (start.id == "t2") {
      std::thread([ctx] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ctx.cancel();
      }).detach();
    }
  };
  rig.server.push(callsReply({{"write_file", R"({"path":"a.txt","content":"a"})"},
                              {"run_command", R"({"command":"sleep 20"})"},
                              {"write_file", R"({"path":"c.txt","content":"c"})"}}));

  const auto started = std::chrono::steady_clock::now();
  auto done = rig.agent->Turn(ctx, "Mach drei Sachen.");
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is(ErrorKind::Cancelled)) << done.error().text();
  // Finishing well under 20 s shows that the running command was interrupted.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "the command was stopped";
  EXPECT_FALSE(std::filesystem::exists(rig.dir / "c.txt"));

  const auto history = rig.agent->Messages();
  // The history holds user, the assistant with three calls, the a.txt answer, the command's
  // answer, and an answer for the third call, which never started.
  ASSERT_EQ(history.size(), 5u);
  EXPECT_EQ(history[4].Role, "tool");
  EXPECT_EQ(history[4].Content, "Vom Nutzer abgebrochen.");
  EXPECT_EQ(history[4].ToolCallID, history[1].ToolCalls[2].ID);
  EXPECT_EQ(rig.sink->starts().size(), 2u) << "the third call is not reported as started";
  expectSendable(history);

  // The next turn sends the whole history, every call answered.
  rig.server.push(textReply("Gestoppt, verstanden."));
  ASSERT_TRUE(rig.turn("Schon gut."));
  const auto sent = rig.sentMessages(-1);
  // The next request holds system, the five stored messages and the new user message, so seven.
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[5]["content"], "Vom Nutzer abgebrochen.");
  EXPECT_EQ(sent[6]["content"], "Schon gut.");
}

TEST(AgentTurn, ALoadedHistoryWithAnUnansweredCallIsRepairedBeforeItIsSent) {
  Message call;
  call.Role = "assistant";
  call.ToolCalls.push_back(ToolCall{"c1", "function", {"list_dir", "{}"}});
  // c2 has unparsable arguments and no answer in the loaded history.
  call.ToolCalls.push_back(ToolCall{"c2", "function", {"read_file", "{kaputt"}});
  Message answer;
  answer.Role = "tool";
  answer.ToolCallID = "c1";
  answer.Content = "a.txt";
  Message user;
  user.Role = "user";
  user.Content = "Hallo";
  AgentRig rig(32768, {user, call, answer});
  rig.server.push(textReply("Da bin ich wieder."));
  ASSERT_TRUE(rig.turn("Weiter im Text."));

  const auto sent = rig.sentMessages(0);
  // Six messages go out: system, user, the call message, c1's answer, an inserted answer for c2,
  // and the new user message. The broken arguments go out as {}.
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[2]["tool_calls"][1]["function"]["arguments"], "{}");
  EXPECT_EQ(sent[4]["role"], "tool");
  EXPECT_EQ(sent[4]["tool_call_id"], "c2");
  EXPECT_EQ(sent[4]["content"], "Abgebrochen.");
  expectSendable(rig.agent->Messages());
}

TEST(AgentTurn, AModelErrorKeepsTheTextProducedSoFar) {
  AgentRig rig;
  // The stream breaks with a 500 after some reasoning and some text.
  rig.server.push(Reply::stream({start(), reasoning("Erst nachdenken."), text("Ich fange an und"),
                                 error("Der Server ist umgefallen", 500)}));
  auto done = rig.turn("Mach.");
  ASSERT_FALSE(done);
  EXPECT_EQ(rig.server.chatRequests().size(), 1u) << "a 500 is not retried";
  const auto history = rig.agent->Messages();
  // The partial assistant message is kept with its thought and has no calls.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1].Role, "assistant");
  EXPECT_EQ(history[1].Content, "Ich fange an und");
  EXPECT_EQ(history[1].Thought, "Erst nachdenken.");
  EXPECT_TRUE(history[1].ToolCalls.empty());
  EXPECT_EQ(rig.sink->text(), "Ich fange an und");
}

}  // namespace
}  // namespace varnix
