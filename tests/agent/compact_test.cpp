// Summarising the older history with a model on the fake server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/budget.h"
#include "agent/compact_material.h"
#include "agent/history.h"
#include "agent/message_size.h"
#include "support/messages.h"
#include "agent/summariser_prompt.h"
#include "fakes/fake_model.h"
#include "model/client.h"
#include "model/errors.h"
#include "support/temp_dir.h"
#include "tools/toolbox.h"

namespace varnix {
namespace {

using namespace fake;
using testing::call;
using testing::callsMsg;
using testing::msg;
using testing::toolMsg;
using testing::userMsg;

// The answer limit 4096 and context 32768 feed the budget used to recompute the expected prompt
// further down.
Profile profileFor(const FakeModelServer& server) {
  Profile p;
  p.Name = "Test";
  p.BaseURL = server.baseURL();
  p.Model = "fake-model";
  p.MaxTokens = 4096;
  p.ContextTokens = 32768;
  return p;
}

// The cut that keeps 2000 bytes falls before message 7: the part is 0 to 6.
std::vector<Message> session() {
  return {
      userMsg("Bau eine App"),
      callsMsg({call("c1", "read_file", R"({"path":"src/app.js"})")}),
      toolMsg("c1", "1: function main() {"),
      msg("assistant", "Gelesen."),
      userMsg("Jetzt schneller"),
      msg("assistant", std::string(3000, 'x')),
      userMsg("Und noch Tests"),
      msg("assistant", std::string(3000, 'y')),
  };
}

class CompactTest : public ::testing::Test {
 protected:
  // The history's change callback counts notifications. `src/app.js` gets three lines so that the
  // file outline added to a summary has real content to read through the toolbox rooted at the
  // temp dir.
  CompactTest() : client(profileFor(server)), history(session(), [this] { ++changes; }) {
    std::filesystem::create_directories(dir / "src");
    std::ofstream(dir / "src/app.js") << "function main() {\n  return 1;\n}";
    tools.Root = dir.path().string();
  }

  // Index 1 is the user message of a summariser request, right after the system prompt.
  std::string sentPrompt(size_t request) const {
    return server.chatRequests().at(request).json()["messages"][1]["content"].get<std::string>();
  }

  FakeModelServer server;
  Client client;
  History history;
  int changes = 0;
  testing::TempDir dir;
  Toolbox tools;
};

TEST_F(CompactTest, SummarisesThePartBeforeTheCutAndAddsOutlinesAndTheLastUserMessage) {
  // Surrounding whitespace in the answer is expected to be trimmed from the stored summary.
  server.push(Reply::answer("  - Ziel: eine App\n- Nächster Schritt: Tests  \n"));
  // 2000 is the number of bytes of recent history to keep unsummarised.
  ASSERT_TRUE(history.Compact(Context(), 2000, client, &tools));

  // The summary joins the trimmed answer, an outline of `src/app.js` (read by a call inside the
  // part) and the last user message verbatim. The 7 is the index where the kept messages begin.
  EXPECT_EQ(history.Summary(),
            (SummaryState{"- Ziel: eine App\n- Nächster Schritt: Tests"
                          "\n\nGliederung der zuletzt benutzten Dateien (Stand dieser Zusammenfassung, von der App "
                          "gelesen):\nsrc/app.js (3 Zeilen)\n  1: function main() {"
                          "\n\nLetzte Nachricht des Nutzers aus diesem Teil, wörtlich:\nUnd noch Tests",
                          7}));
  EXPECT_EQ(changes, 1);
  // Compacting changes only the summary state; the message list itself stays complete.
  EXPECT_EQ(history.Messages(), session()) << "the stored history keeps every message";

  const auto sent = server.chatRequests();
  ASSERT_EQ(sent.size(), 1u);
  const nlohmann::json body = sent[0].json();
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0], (nlohmann::json{{"role", "system"}, {"content", kSummariserPrompt}}));
  // With ratio 3.0 and no tool definitions: (32768 − 4096 − 300) × 3 = 85116 bytes of room.
  const int64_t room = budget(client.profile(), 3.0, 0);
  EXPECT_EQ(sentPrompt(0), "<verlauf>\n" + compactMaterial(session(), 0, 7, "", room).text +
                               "\n</verlauf>\n\nSchreib jetzt die Zusammenfassung.");
  // The call-only assistant message produces no "KI:" text line, only its call line.
  EXPECT_TRUE(sentPrompt(0).starts_with("<verlauf>\nNUTZER: Bau eine App\n\nKI ruft read_file auf: "));
  EXPECT_FALSE(body.contains("tools"));
  // The request sends no tools, an answer limit of 2000 and, since `Think` is empty and this is
  // not an account, no reasoning field.
  EXPECT_EQ(body["max_tokens"], 2000);
  EXPECT_FALSE(body.contains("reasoning_effort"));
  EXPECT_EQ(client.profile().MaxTokens, 4096) << "the summariser works on a copy";

  // The next request starts with the summary and carries only the kept message.
  const auto req = history.request("SYS", client.profile());
  // The request holds the system prompt, the summary as a message, and message 7 alone.
  ASSERT_EQ(req.size(), 3u);
  EXPECT_EQ(history.requestSize("SYS", client.profile()), messagesSize(req)) << "the size follows the summary";
  EXPECT_TRUE(req[1].Content.starts_with("[Zusammenfassung des bisherigen Gesprächs, erstellt von der App]\n- Ziel"));
  EXPECT_EQ(req[2], session()[7]);
}

TEST_F(CompactTest, ASecondSummaryBuildsOnTheFirst) {
  server.push(Reply::answer("Erste."));
  server.push(Reply::answer("Zweite."));
  // A null toolbox means no outline section is added to the summary.
  ASSERT_TRUE(history.Compact(Context(), 2000, client, nullptr));
  const std::string first = history.Summary().summary;
  EXPECT_EQ(first, "Erste.\n\nLetzte Nachricht des Nutzers aus diesem Teil, wörtlich:\nUnd noch Tests");

  history.add(userMsg("Mehr"));
  history.add(msg("assistant", std::string(3000, 'z')));
  // The two new messages are indices 8 and 9. The second part starts at 7, where the first
  // stopped, and its 3000-byte message is cut to 2000 in the material.
  ASSERT_TRUE(history.Compact(Context(), 2000, client, nullptr));
  EXPECT_EQ(history.Summary(),
            (SummaryState{"Zweite.\n\nLetzte Nachricht des Nutzers aus diesem Teil, wörtlich:\nMehr", 9}));
  EXPECT_TRUE(sentPrompt(1).starts_with("<verlauf>\nBisherige Zusammenfassung:\n" + first +
                                        "\n\nKI: " + std::string(2000, 'y')));
  // Each `add` and each successful `Compact` fires the callback once.
  EXPECT_EQ(changes, 2 + 2);
}

TEST_F(CompactTest, AnswerLimitAndReasoningOfTheSummariser) {
  struct Case {
    const char* name;
    int64_t context;
    std::string think;
    bool account;
    nlohmann::json maxTokens;
    nlohmann::json reasoning;
  };
  // The answer limit fits min(2000, context ÷ 4): 4000 gives 1000, 100000 would give 25000 and so
  // is held at 2000, and an unknown context gives 2000. Any reasoning level, or an account, sends
  // "none".
  const Case cases[] = {
      {"a quarter of a small context", 4000, "", false, 1000, nullptr},
      {"2000 when the quarter is larger", 100000, "", false, 2000, nullptr},
      {"2000 when the context is unknown", 0, "", false, 2000, nullptr},
      {"a reasoning level becomes none", 32768, "high", false, 2000, "none"},
      {"the account never reasons over a summary", 32768, "", true, 2000, "none"},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    Profile p = profileFor(server);
    p.ContextTokens = c.context;
    p.Think = c.think;
    p.Account = c.account;
    Client custom(p);
    History h(session());
    server.push(Reply::answer("ok"));
    ASSERT_TRUE(h.Compact(Context(), 2000, custom, nullptr)) << c.name;
    const nlohmann::json body = server.chatRequests().at(n++).json();
    EXPECT_EQ(body["max_tokens"], c.maxTokens) << c.name;
    EXPECT_EQ(body.value("reasoning_effort", nlohmann::json()), c.reasoning) << c.name;
    // When no reasoning field is sent, no `chat_template_kwargs` may be sent either.
    EXPECT_FALSE(body.contains("chat_template_kwargs") && c.reasoning.is_null()) << c.name;
  }
}

TEST_F(CompactTest, FailuresLeaveTheSummaryAsItWas) {
  // This `reset` installs a prior summary covering message 0. The final `changes == 0` check shows
  // `reset` does not fire the callback.
  history.reset(session(), "Alt.", 1);
  struct Case {
    const char* name;
    std::optional<Reply> reply;
    int64_t keep;
    std::string text;
  };
  // Keeping 100000 bytes leaves nothing before the cut, so no request goes out. A whitespace-only
  // answer counts as no summary once trimmed.
  const Case cases[] = {
      {"nothing to summarise", std::nullopt, 100000, "Es gibt noch nichts zum Zusammenfassen."},
      {"empty answer", Reply::answer(" \n "), 2000, "Das Modell hat keine Zusammenfassung geliefert."},
  };
  for (const Case& c : cases) {
    const size_t before = server.chatRequests().size();
    if (c.reply) server.push(*c.reply);
    auto st = history.Compact(Context(), c.keep, client, &tools);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().text(), c.text) << c.name;
    EXPECT_EQ(server.chatRequests().size(), before + (c.reply ? 1 : 0)) << c.name;
    EXPECT_EQ(history.Summary(), (SummaryState{"Alt.", 1})) << c.name;
  }

  // An HTTP error comes back as the model's `ApiError`, and the summary and change count stay
  // untouched.
  server.push(Reply::status(400, R"({"error":{"message":"kaputt","code":"bad"}})"));
  auto st = history.Compact(Context(), 2000, client, &tools);
  ASSERT_FALSE(st);
  const ApiError* api = apiErrorOf(st.error());
  ASSERT_NE(api, nullptr) << "the model's error comes back unchanged";
  EXPECT_EQ(api->Status, 400);
  EXPECT_EQ(history.Summary(), (SummaryState{"Alt.", 1}));
  EXPECT_EQ(changes, 0);
}

TEST_F(CompactTest, ACancelledContextStopsTheCall) {
  // The text is held for 5 s; the cancel, sent once the request arrives, must end `Compact` well
  // before that, within 4 s.
  server.push(Reply::stream({start(), text("spät").after(Ms(5000)), finish("stop")}));
  const Context ctx = Context().withCancel();
  std::thread stopper([&] {
    server.waitForRequests(1, Ms(5000));
    ctx.cancel();
  });
  const auto begun = std::chrono::steady_clock::now();
  auto st = history.Compact(ctx, 2000, client, &tools);
  stopper.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(ErrorKind::Cancelled));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(4));
  EXPECT_EQ(history.Summary(), SummaryState{});
}

TEST_F(CompactTest, ASummaryOfAReplacedHistoryIsNotInstalled) {
  // The answer arrives 300 ms late, after another thread has replaced the history. The finished
  // summary is then dropped with an error instead of being applied to messages it never saw.
  server.push(Reply::stream({start(), text("zu spät").after(Ms(300)), finish("stop")}));
  std::thread undo([&] {
    server.waitForRequests(1, Ms(5000));
    history.reset({userMsg("neu")}, "", 0);
  });
  auto st = history.Compact(Context(), 2000, client, &tools);
  undo.join();
  ASSERT_FALSE(st);
  EXPECT_EQ(history.Summary(), SummaryState{});
  EXPECT_EQ(history.Messages(), std::vector<Message>{userMsg("neu")});
  EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace varnix
