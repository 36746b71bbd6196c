// What an agent keeps around its turns: the waiting note, the system text
// with the mode, the request number on the toolbox, the explorer, its use of
// the context, and a summary made on the user's request.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/agent_rig.h"
#include "agent/prompts.h"
#include "model/errors.h"
#include "catalog/catalog.h"

namespace varnix {
namespace {

using namespace fake;
using namespace std::chrono_literals;
using testing::AgentRig;
using testing::callsReply;
using testing::textReply;

TEST(AgentState, AWaitingNoteTravelsWithTheNextUserMessageOnly) {
  AgentRig rig;
  rig.agent->setNote("Der Nutzer hat Dateien zurückgenommen.");
  // Two notes queued before a turn are joined with a space and attached only to that turn's user
  // message.
  rig.agent->setNote("Lies sie neu.");
  rig.server.push({textReply("Verstanden."), textReply("Gut.")});
  ASSERT_TRUE(rig.turn("Weiter im Text"));
  ASSERT_TRUE(rig.turn("Und nun?"));

  const auto history = rig.agent->Messages();
  EXPECT_EQ(history[0].Note, "Der Nutzer hat Dateien zurückgenommen. Lies sie neu.");
  EXPECT_EQ(history[2].Note, "");
  // Index 1 skips the system message. The note goes out as a bracketed app hint, a blank line,
  // then the user's text, while the history keeps Note and Content apart.
  EXPECT_EQ(rig.sentMessages(0)[1]["content"],
            "[Hinweis der App: Der Nutzer hat Dateien zurückgenommen. Lies sie neu.]\n\nWeiter im Text");
}

TEST(AgentState, TheSystemTextFollowsTheModeOfEachRequest) {
  AgentRig rig;
  rig.server.push({callsReply({{"list_dir", "{}"}}), textReply("Plan: …")});
  // The mode changes while the turn runs: the next request carries the new text.
  rig.sink->onToolStart = [&](const testing::ToolStartReport&) { rig.tools->SetMode("plan"); };
  ASSERT_TRUE(rig.turn("Schau."));
  EXPECT_EQ(rig.sentMessages(0)[0]["content"], "Du bist ein Test." + std::string(modeText("auto")));
  EXPECT_EQ(rig.sentMessages(1)[0]["content"], "Du bist ein Test." + std::string(modeText("plan")));
  EXPECT_EQ(rig.agent->systemText(), "Du bist ein Test." + std::string(modeText("plan")));
  // An agent built without client, toolbox or sink still produces its system text.
  EXPECT_EQ(NewAgent(nullptr, nullptr, nullptr, "Nur Text.", {})->systemText(), "Nur Text.")
      << "without a toolbox the mode is \"fragen\", which adds nothing";
}

TEST(AgentState, EveryTurnNumbersItsRequestAndInstallsTheExplorer) {
  AgentRig rig;
  int asked = 0;
  rig.agent->explorer = [&](const Context&, const std::string& question) -> Result<std::string> {
    ++asked;
    return "Gefunden: " + question;
  };
  // Turn one gets "Eins."; turn two gets an explore call and then "Zwei.".
  rig.server.push({textReply("Eins."), callsReply({{"explore", R"({"question":"Wo ist main?"})"}}), textReply("Zwei.")});
  ASSERT_TRUE(rig.turn("Erste Bitte"));
  EXPECT_EQ(rig.tools->turn(), 1);
  ASSERT_TRUE(rig.turn("Zweite Bitte"));
  // Two user turns give 2, however many requests turn two needed.
  EXPECT_EQ(rig.tools->turn(), 2) << "automatic hints are no requests of the user";
  EXPECT_EQ(asked, 1);
  // The explorer's return value becomes the tool result unchanged.
  EXPECT_EQ(rig.sink->ends()[0].result, "Gefunden: Wo ist main?");
  EXPECT_EQ(rig.sink->starts()[0].label, "Kundschafter");
}

TEST(AgentState, ARestrictedToolboxGetsNoExplorer) {
  AgentRig rig;
  // With scoutTools the toolbox is restricted, and the turn does not install the explorer even
  // though one is set on the agent.
  rig.tools->restrictTo(scoutTools(), false);
  rig.agent->explorer = [](const Context&, const std::string&) -> Result<std::string> { return std::string("x"); };
  rig.server.push(textReply("Ok."));
  ASSERT_TRUE(rig.turn("Such."));
  EXPECT_FALSE(rig.tools->hasExplorer()) << "explorers do not send explorers";
}

TEST(AgentState, UsageMayBeReadWhileTurnsRun) {
  // The window asks for the context use at any time; each turn sets the
  // toolbox's request number and explorer meanwhile (a race the thread sanitizer sees).
  AgentRig rig;
  rig.agent->explorer = [](const Context&, const std::string&) -> Result<std::string> { return std::string("x"); };
  for (int i = 0; i < 5; ++i) rig.server.push(textReply("Ok."));
  std::atomic<bool> running{true};
  std::atomic<int64_t> reads{0};
  // The reader keeps calling Usage while the five turns run on this thread; the window size must
  // stay 32768 throughout.
  std::thread reader([&] {
    while (running) {
      EXPECT_EQ(rig.agent->Usage().size, 32768);
      ++reads;
    }
  });
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(rig.turn("Bitte " + std::to_string(i)));
  running = false;
  reader.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(rig.tools->turn(), 5);
}

TEST(AgentState, UsageCountsTheNextRequest) {
  AgentRig rig;
  const TokenUse before = rig.agent->Usage();
  EXPECT_EQ(before.size, 32768);
  // This reply has no usage step, so the agent has to estimate from the text itself.
  rig.server.push(Reply::stream({start(), text(std::string(3000, 'x')), finish("stop")}));
  ASSERT_TRUE(rig.turn("Schreib viel."));
  const TokenUse after = rig.agent->Usage();
  // 3000 bytes at 3 characters per token means at least 1000 more tokens.
  EXPECT_GE(after.used - before.used, 3000 / 3) << "3000 more bytes at 3 characters per token";
  const auto contexts = rig.sink->of("context");
  ASSERT_FALSE(contexts.empty());
  // The last context report matches what Usage returns after the turn.
  EXPECT_EQ(contexts.back(), std::to_string(after.used) + "/32768");
}

TEST(AgentState, ASummaryOnRequest) {
  std::vector<Message> history;
  // Six alternating user and assistant messages, each made of 1000 copies of one letter.
  for (int i = 0; i < 6; ++i) {
    Message m;
    m.Role = i % 2 == 0 ? "user" : "assistant";
    m.Content = std::string(1000, static_cast<char>('a' + i));
    history.push_back(m);
  }
  AgentRig rig(32768, history);
  rig.server.push(textReply("- Zusammengefasst."));
  // upTo counts how many of the oldest messages the summary covers: more than none, but fewer than
  // all six.
  ASSERT_TRUE(rig.agent->Compact(Context(), 2000));
  const int64_t upTo = rig.agent->Summary().upTo;
  EXPECT_GT(upTo, 0);
  EXPECT_LT(upTo, 6) << "the newest message is kept";
  EXPECT_TRUE(rig.agent->Summary().summary.starts_with("- Zusammengefasst."));
  EXPECT_EQ(rig.sink->of("changed").size(), 1u);
  // Without a client, Compact fails with kNoModelText.
  auto none = NewAgent(nullptr, nullptr, nullptr, "", history)->Compact(Context(), 2000);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), kNoModelText);
}

TEST(AgentState, ASilentServerEndsTheTurnWithoutRetry) {
  AgentRig rig;
  rig.agent->client->idle = 200ms;
  // The server stays silent for 3 s, longer than the 200 ms idle limit. The turn fails with
  // kSilenceText, and the second reply is never requested.
  rig.server.push({Reply::silent(3s), textReply("nie gefragt")});
  auto done = rig.turn("Hallo?");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), kSilenceText);
  EXPECT_EQ(rig.server.chatRequests().size(), 1u);
}

}  // namespace
}  // namespace varnix
