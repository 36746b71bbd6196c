// One model step: retries with their waits, a full context, compaction
// before the request, and the status line while the model works.
#include <gtest/gtest.h>

#include "agent/agent_rig.h"
#include "agent/retry_wait.h"
#include "model/errors.h"

namespace varnix {
namespace {

using namespace fake;
using namespace std::chrono_literals;
using testing::AgentRig;
using testing::callsReply;
using testing::expectSendable;
using testing::textReply;

// An error body the agent recognises as a full context, as contextFull confirms below.
const std::string kContextFullBody = R"({"error":{"message":"This model's maximum context length is 8192 tokens"}})";

// The notices expected for the first n retries, each counting up to the limit of 5.
std::vector<std::string> retryNotices(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back("Verbindung gestört, neuer Versuch " + std::to_string(i) + " von 5 …");
  return out;
}

// The wait doubles the backoff per retry, up to eight times the backoff. A longer Retry-After
// wins, and the result is capped at a minute. For example, three retries with a 1s backoff give
// 8s, and a Retry-After of 5s leaves it at 8s.
TEST(RetryWait, DoublesUpToEightTimesTheBackoffAndHearsTheServer) {
  struct Case {
    int retries;
    std::chrono::seconds retryAfter;
    std::chrono::steady_clock::duration want;
  } cases[] = {
      {0, 0s, 1s}, {1, 0s, 2s}, {2, 0s, 4s}, {3, 0s, 8s}, {4, 0s, 8s},
      {0, 20s, 20s},  // the server's wait is longer
      {3, 5s, 8s},    // ours is longer
      {0, 120s, 60s}, // at most a minute
  };
  for (const Case& c : cases) {
    EXPECT_EQ(retryWait(1s, c.retries, apiError(503, "busy", c.retryAfter)), c.want)
        << c.retries << " retries, Retry-After " << c.retryAfter.count();
  }
  // Two retries without a server wait give 1s doubled twice: 4s.
  EXPECT_EQ(retryWait(1s, 2, Error("Verbindung abgerissen")), 4s) << "transport errors have no Retry-After";
}

TEST(AgentAsk, FiveRetryableFailuresAreRetriedThenTheAnswerCounts) {
  AgentRig rig;
  // A small backoff keeps the test fast while the doubling still shows.
  rig.agent->backoff = 10ms;
  for (int i = 0; i < 5; ++i) rig.server.push(Reply::status(503, "Der Server ist ausgelastet"));
  rig.server.push(textReply("Endlich."));

  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(rig.turn("Hallo"));
  // The waits are 1, 2, 4, 8 and 8 backoffs, so at least 23 × 10ms = 230ms pass.
  EXPECT_GE(std::chrono::steady_clock::now() - started, (1 + 2 + 4 + 8 + 8) * 10ms);

  // Five failures plus the answer make six requests.
  EXPECT_EQ(rig.server.chatRequests().size(), 6u);
  EXPECT_EQ(rig.sink->of("notice"), retryNotices(5));
  // Each retry first throws away what the failed attempt showed.
  std::vector<std::string> order;
  for (const std::string& e : rig.sink->all()) {
    // Keeps only the event kind before the colon, to check the order.
    if (e.starts_with("discard:") || e.starts_with("notice:")) order.push_back(e.substr(0, e.find(':')));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"discard", "notice", "discard", "notice", "discard", "notice", "discard",
                                             "notice", "discard", "notice"}));
  const auto history = rig.agent->Messages();
  // Only the user message and the final answer are stored; failed attempts leave nothing in the
  // history.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1].Content, "Endlich.");
  // The sixth request, at index 5, must equal the first.
  EXPECT_EQ(rig.sentMessages(5), rig.sentMessages(0)) << "every attempt sends the same request";
}

TEST(AgentAsk, TheSixthFailureIsReturned) {
  AgentRig rig;
  // Six failures are one more than the five retries; the seventh reply is never requested.
  for (int i = 0; i < 6; ++i) rig.server.push(Reply::status(502, "Bad Gateway"));
  rig.server.push(textReply("nie gefragt"));
  auto done = rig.turn("Hallo");
  ASSERT_FALSE(done);
  ASSERT_NE(apiErrorOf(done.error()), nullptr);
  EXPECT_EQ(apiErrorOf(done.error())->Status, 502);
  EXPECT_EQ(rig.server.chatRequests().size(), 6u);
  // Only the user's message remains after the failed step.
  EXPECT_EQ(rig.agent->Messages().size(), 1u);
}

TEST(AgentAsk, AServersRetryAfterIsWaitedFor) {
  AgentRig rig;
  // The 429 asks for a 1 second wait, which the elapsed time must cover.
  rig.server.push({Reply::status(429, "Zu viele Anfragen", {{"Retry-After", "1"}}), textReply("Jetzt.")});
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(rig.turn("Hallo"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(rig.server.chatRequests().size(), 2u);
}

TEST(AgentAsk, ErrorsThatAreNotRetryableEndTheStepAtOnce) {
  AgentRig rig;
  // A 401 is not retried: one request, and no discard event.
  rig.server.push({Reply::status(401, R"({"error":{"message":"invalid api key"}})"), textReply("nie gefragt")});
  auto done = rig.turn("Hallo");
  ASSERT_FALSE(done);
  EXPECT_EQ(rig.server.chatRequests().size(), 1u);
  EXPECT_TRUE(rig.sink->of("discard").empty());
}

TEST(AgentAsk, AStopDuringTheWaitEndsTheTurnAtOnce) {
  AgentRig rig;
  // The backoff is far longer than the test allows, so only the cancel can end the wait in time.
  rig.agent->backoff = 30s;
  rig.server.push({Reply::status(503, "busy"), textReply("nie gefragt")});
  const Context ctx = Context().withCancel();
  std::thread stopper([&] {
    // Cancels shortly after the first request, while the agent waits to retry.
    rig.server.waitForRequests(1, 5000ms);
    std::this_thread::sleep_for(50ms);
    ctx.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto done = rig.agent->Turn(ctx, "Hallo");
  stopper.join();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is(ErrorKind::Cancelled));
  // Well under the 30s backoff, so the wait was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(rig.agent->Messages().size(), 1u);
}

TEST(AgentAsk, AFullContextIsRetriedOnceWithASmallerRatio) {
  AgentRig rig;
  // Without usage figures nothing is learned, so the lowered ratio shows.
  rig.server.push({Reply::status(400, kContextFullBody), Reply::stream({start(), text("Passt jetzt."), finish("stop")})});
  ASSERT_TRUE(rig.turn("Hallo"));
  EXPECT_EQ(rig.server.chatRequests().size(), 2u);
  EXPECT_EQ(rig.sink->of("discard").size(), 1u);
  // Unlike ordinary retries, the full-context retry shows no notice.
  EXPECT_TRUE(rig.sink->of("notice").empty());
  EXPECT_EQ(rig.agent->Messages().back().Content, "Passt jetzt.");
  EXPECT_NEAR(rig.agent->ratio(), 2.1, 1e-9);
}

TEST(AgentAsk, ASecondFullContextInTheSameStepIsReturned) {
  AgentRig rig;
  // The second full-context error ends the step; the third reply is never asked for, and the ratio
  // is lowered only once.
  rig.server.push({Reply::status(400, kContextFullBody), Reply::status(400, kContextFullBody), textReply("nie")});
  auto done = rig.turn("Hallo");
  ASSERT_FALSE(done);
  EXPECT_TRUE(contextFull(done.error()));
  EXPECT_EQ(rig.server.chatRequests().size(), 2u);
  EXPECT_NEAR(rig.agent->ratio(), 2.1, 1e-9);
}

TEST(AgentAsk, TheRatioFallsToNoLessThanOnePointTwo) {
  AgentRig rig;
  // Every step may lower it once.
  for (int i = 0; i < 6; ++i) {
    rig.server.push({Reply::status(400, kContextFullBody), Reply::stream({start(), text("x"), finish("stop")})});
  }
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(rig.turn("Hallo"));
  // Six lowerings stop at the floor of 1.2.
  EXPECT_NEAR(rig.agent->ratio(), 1.2, 1e-9);
}

// Twelve messages of 800 bytes each: far more than the smallest budget holds.
std::vector<Message> longHistory() {
  std::vector<Message> out;
  for (int i = 0; i < 6; ++i) {
    Message user;
    user.Role = "user";
    // Each message holds 800 filler bytes after a short prefix.
    user.Content = "Frage " + std::to_string(i) + " " + std::string(800, 'f');
    Message answer;
    answer.Role = "assistant";
    answer.Content = "Antwort " + std::to_string(i) + " " + std::string(800, 'a');
    out.push_back(user);
    out.push_back(answer);
  }
  return out;
}

TEST(AgentAsk, ALongHistoryIsSummarisedBeforeTheRequest) {
  AgentRig rig(8000, longHistory());
  rig.server.push({textReply("- Der Nutzer stellt Fragen."), textReply("Hier die Antwort.")});
  ASSERT_TRUE(rig.turn("Und jetzt?"));

  EXPECT_EQ(rig.sink->of("notice"),
            std::vector<std::string>{"Der Verlauf wird lang. Ältere Teile werden zusammengefasst …"});
  // The first request goes to the summariser: two messages, the second opening with the <verlauf>
  // tag.
  const auto summariser = rig.sentMessages(0);
  ASSERT_EQ(summariser.size(), 2u);
  EXPECT_TRUE(summariser[1]["content"].get<std::string>().starts_with("<verlauf>\n"));
  const SummaryState summary = rig.agent->Summary();
  // upTo above 0 shows that the summary covers some of the history.
  EXPECT_GT(summary.upTo, 0);
  EXPECT_TRUE(summary.summary.starts_with("- Der Nutzer stellt Fragen.")) << summary.summary;

  const auto request = rig.sentMessages(1);
  // The real request carries the summary, under the app's marker, as its second message; the new
  // question comes last.
  EXPECT_TRUE(request[1]["content"].get<std::string>().starts_with(
      "[Zusammenfassung des bisherigen Gesprächs, erstellt von der App]\n- Der Nutzer stellt Fragen."));
  EXPECT_EQ(request[request.size() - 1]["content"], "Und jetzt?");
  // 12 stored messages plus the question and the answer make 14.
  EXPECT_EQ(rig.agent->Messages().size(), 14u) << "the stored history keeps every message";
}

TEST(AgentAsk, AFailedSummaryOnlyShortensTheRequest) {
  AgentRig rig(8000, longHistory());
  // The summariser's 500 is not retried; the next reply answers the question.
  rig.server.push({Reply::status(500, "Der Server ist umgefallen"), textReply("Hier die Antwort.")});
  ASSERT_TRUE(rig.turn("Und jetzt?"));
  const auto notices = rig.sink->of("notice");
  // The first notice announces the summary, the second reports its failure.
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_TRUE(notices[1].starts_with("Zusammenfassen hat nicht geklappt, ältere Ergebnisse werden nur gekürzt: "))
      << notices[1];
  // upTo stays 0 because nothing was summarised.
  EXPECT_EQ(rig.agent->Summary().upTo, 0);
  EXPECT_EQ(rig.agent->Messages().back().Content, "Hier die Antwort.");
}

TEST(AgentAsk, TheStatusLineFollowsTheStream) {
  AgentRig rig;
  rig.server.push(Reply::stream({start(), queue(3), queue(1), queue(0), progress(10000, 0, 2500), reasoning("Hm"),
                                 reasoning(", ja."), text("Ich schreibe "), text("die Datei."),
                                 toolCall(0, "call_p", "write_file", R"({"path": "src/)"),
                                 toolCall(0, "", "", R"(a.txt", "content": "x"})"), finish("tool_calls")}));
  rig.server.push(textReply("Fertig."));
  ASSERT_TRUE(rig.turn("Schreib."));

  const auto progress = rig.sink->of("progress");
  // The first nine entries belong to the first step; each is the status text and a number joined
  // by "|".
  const std::vector<std::string> firstStep(progress.begin(), progress.begin() + 9);
  EXPECT_EQ(firstStep, (std::vector<std::string>{
                           "Liest|0",
                           "Der Server arbeitet gerade für andere. Du bist auf Platz 3|1",
                           "Der Server arbeitet gerade für andere. Du bist als Nächstes dran|1",
                           "Liest|0",
                           "Liest den Verlauf, 25 %|1",
                           "Denkt nach|1",
                           "Schreibt|3",
                           "Schreiben|5",
                           "Schreiben src/a.txt|6",
                       }));
  EXPECT_EQ(rig.sink->of("thought"), (std::vector<std::string>{"Hm", ", ja."}));
  // The tenth entry starts the second step's status line afresh.
  EXPECT_EQ(progress[9], "Liest|0") << "the next step starts its own status line";
}

TEST(AgentAsk, CommandOutputReachesTheWindowUnderTheCallsId) {
  AgentRig rig;
  rig.server.push({callsReply({{"run_command", R"({"command":"echo live-zeile"})"}}), textReply("Gelaufen.")});
  ASSERT_TRUE(rig.turn("Lass es laufen."));
  const auto outputs = rig.sink->of("toolOutput");
  ASSERT_FALSE(outputs.empty());
  std::string all;
  for (const std::string& o : outputs) {
    // Each chunk is tagged with the call id "t1".
    EXPECT_TRUE(o.starts_with("t1|")) << o;
    // Drops the three-byte "t1|" prefix before joining the chunks.
    all += o.substr(3);
  }
  EXPECT_NE(all.find("live-zeile"), std::string::npos);
  const auto ends = rig.sink->ends();
  ASSERT_EQ(ends.size(), 1u);
  // A command that exits normally ends as not failed.
  EXPECT_FALSE(ends[0].failed) << ends[0].result;
  expectSendable(rig.agent->Messages());
}

TEST(AgentAsk, AFailedCommandCountsAsFailed) {
  AgentRig rig;
  rig.server.push({callsReply({{"run_command", R"({"command":"exit 3"})"}}), textReply("Ging schief.")});
  ASSERT_TRUE(rig.turn("Lass es laufen."));
  const auto ends = rig.sink->ends();
  ASSERT_EQ(ends.size(), 1u);
  // The result opens with the exit code, and the call is marked failed both in the end event and
  // in Uses.
  EXPECT_TRUE(ends[0].result.starts_with("Exit-Code: 3\n")) << ends[0].result;
  EXPECT_TRUE(ends[0].failed);
  EXPECT_TRUE(rig.agent->Uses()[0].failed);
}

TEST(AgentAsk, AnAgentWithoutClientSaysSo) {
  // An agent built without a client fails its turn with kNoModelText.
  auto agent = NewAgent(nullptr, nullptr, nullptr, "", {});
  auto done = agent->Turn(Context(), "Hallo");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), kNoModelText);
  EXPECT_EQ(agent->Messages().size(), 1u) << "the user's message is kept for a later try";
}

}  // namespace
}  // namespace varnix
