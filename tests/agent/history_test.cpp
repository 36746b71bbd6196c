// The agent's history: its state, the request built from it and the cut.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/history.h"
#include "agent/message_size.h"
#include "support/messages.h"

namespace varnix {
namespace {

using testing::call;
using testing::callsMsg;
using testing::hintMsg;
using testing::msg;
using testing::toolMsg;
using testing::userMsg;

// Adds one picture, so tests can see which pictures a request keeps.
Message withPicture(Message m) {
  m.Images = {"data:image/png;base64,AAAA"};
  return m;
}

// user, assistant calling, tool, assistant text; sizes 20 + the content each.
std::vector<Message> conversation() {
  return {userMsg("Baue x"), callsMsg({call("c1", "read_file", R"({"path":"a"})")}, "Ich lese."),
          withPicture(toolMsg("c1", "Inhalt von a")), msg("assistant", "Fertig.")};
}

// The constructor repairs its input as repairHistory does: the system message goes, kaputt becomes
// {}, and the unanswered call gets its placeholder. The ratio starts at 3.0 and there is no
// summary.
TEST(History, StartsRepairedWithTheStartRatio) {
  History h({msg("system", "alt"), callsMsg({call("c1", "list_dir", "kaputt")})});
  const auto msgs = h.Messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].ToolCalls[0].Function.Arguments, "{}");
  EXPECT_EQ(msgs[1], toolMsg("c1", "Abgebrochen."));
  EXPECT_DOUBLE_EQ(h.ratio(), 3.0);
  EXPECT_EQ(h.Summary(), SummaryState{});
}

// With four messages, an end from 0 to 4 keeps the summary with that end. An end of 5 or -1 drops
// both text and end, and the messages are taken either way.
TEST(History, ResetTakesTheSummaryOnlyWhenItsEndFits) {
  struct Case {
    int64_t upTo;
    SummaryState want;
  };
  const Case cases[] = {
      {0, {"S", 0}}, {2, {"S", 2}}, {4, {"S", 4}}, {5, {"", 0}}, {-1, {"", 0}},
  };
  for (const Case& c : cases) {
    History h;
    h.reset(conversation(), "S", c.upTo);
    EXPECT_EQ(h.Summary(), c.want) << c.upTo;
    EXPECT_EQ(h.Messages(), conversation());
  }
}

// since(generation, count) returns the messages after count while the generation is current. An
// unknown or replaced generation, or a count past the end, returns everything from 0 under the
// current generation. A count equal to the size returns nothing.
TEST(History, SinceGivesWhatWasAddedOrAllAfterAReplacement) {
  History h(conversation());
  const HistoryTail all = h.since(UINT64_MAX, 0);
  EXPECT_EQ(all.from, 0u);
  EXPECT_EQ(all.messages, conversation());

  h.add(userMsg("Noch was"));
  const HistoryTail grown = h.since(all.generation, all.messages.size());
  EXPECT_EQ(grown.generation, all.generation);
  EXPECT_EQ(grown.from, 4u);
  EXPECT_EQ(grown.messages, std::vector<Message>{userMsg("Noch was")});
  EXPECT_TRUE(h.since(all.generation, 5).messages.empty());

  h.reset({userMsg("Neu")}, "", 0);
  const HistoryTail replaced = h.since(all.generation, 5);
  EXPECT_NE(replaced.generation, all.generation);
  EXPECT_EQ(replaced.from, 0u) << "a replaced history is read from the start";
  EXPECT_EQ(replaced.messages, std::vector<Message>{userMsg("Neu")});
  EXPECT_EQ(h.since(replaced.generation, 7).from, 0u) << "a count beyond the end starts over";
}

// setNote joins notes with a space, and takeNote returns them and empties the store. clearNote
// drops them unread.
TEST(History, NotesGatherUntilTaken) {
  History h;
  EXPECT_EQ(h.takeNote(), "");
  h.setNote("Erstens.");
  h.setNote("Zweitens.");
  EXPECT_EQ(h.takeNote(), "Erstens. Zweitens.");
  EXPECT_EQ(h.takeNote(), "");
  h.setNote("Weg.");
  h.clearNote();
  EXPECT_EQ(h.takeNote(), "");
}

// The change callback runs after each add and can call Messages() itself without blocking. The
// hint message is not counted as a user request.
TEST(History, AddReportsAChangeOutsideTheLock) {
  std::vector<size_t> seen;
  History* self = nullptr;
  History h({}, [&] { seen.push_back(self->Messages().size()); });
  self = &h;
  h.add(userMsg("eins"));
  h.add(hintMsg("Hinweis"));
  h.add(userMsg("zwei"));
  EXPECT_EQ(seen, (std::vector<size_t>{1, 2, 3}));
  EXPECT_EQ(h.userRequests(), 2);
}

// 30000 bytes over 10000 prompt tokens set the ratio to 2.85, and a sample of 150 tokens leaves it
// as it is. lowerRatio takes 2.85 to 1.995, that is times 0.7.
TEST(History, RatioLearnsAndDrops) {
  History h;
  h.learn(30000, Stats{.PromptTokens = 10000});
  EXPECT_NEAR(h.ratio(), 2.85, 1e-9);
  h.learn(1, Stats{.PromptTokens = 150});
  EXPECT_NEAR(h.ratio(), 2.85, 1e-9);
  h.lowerRatio();
  EXPECT_NEAR(h.ratio(), 1.995, 1e-9);
  h.setRatio(4.0);
  EXPECT_DOUBLE_EQ(h.ratio(), 4.0);
}

// The budget is in bytes: 32768 tokens less 4096 for the answer leave 28672, and the 28372
// expected here is 300 fewer. That figure is multiplied by the ratio, and the size of the tool
// definitions is then taken off.
TEST(History, BudgetUsesTheLearnedRatio) {
  Profile p;
  p.ContextTokens = 32768;
  p.MaxTokens = 4096;
  History h;
  EXPECT_EQ(h.budget(p, {}), 28372 * 3);
  h.setRatio(2.0);
  ToolDef def;
  def.Function.Name = "list_dir";
  EXPECT_EQ(h.budget(p, {def}), 28372 * 2 - defsSize({def}));
}

// A summary ending at 1 becomes a user message with a fixed preface and hint, followed by messages
// 1 to 3. That makes five entries with the system message.
TEST(History, RequestIsSystemSummaryAndTheMessagesAfterIt) {
  History h;
  h.reset(conversation(), "Alles über x.", 1);
  Profile p;
  const auto req = h.request("SYSTEM", p);
  ASSERT_EQ(req.size(), 5u);
  EXPECT_EQ(req[0], msg("system", "SYSTEM"));
  EXPECT_EQ(req[1].Role, "user");
  EXPECT_EQ(req[1].Content,
            "[Zusammenfassung des bisherigen Gesprächs, erstellt von der App]\nAlles über x.\n\n[Hinweis der App: Alle "
            "Werkzeuge funktionieren, auch read_file. Steht oben etwas anderes, stimmt es nicht: Nur die App hat alte "
            "Ergebnisse gekürzt. Lies Dateien nicht noch einmal ganz. Such die Stelle für den nächsten Schritt "
            "(Zeilennummern oder search), lies nur diesen Abschnitt und ändere ihn gleich danach.]");
  EXPECT_EQ(req[2], conversation()[1]);
  EXPECT_TRUE(req[3].Images.empty()) << "this profile sees no pictures";
  EXPECT_EQ(req[4], conversation()[3]);
  EXPECT_EQ(h.Messages(), conversation()) << "the history keeps its pictures";
}

// Pictures in tool results go only when the profile has Vision or Account. requestSize must equal
// messagesSize of the request built in every case.
TEST(History, PicturesOfResultsGoOnlyToModelsThatSeeThem) {
  struct Case {
    const char* name;
    bool account;
    bool vision;
    bool pictures;
  };
  const Case cases[] = {
      {"plain", false, false, false},
      {"vision", false, true, true},
      {"account", true, false, true},
  };
  for (const Case& c : cases) {
    History h(conversation());
    h.add(withPicture(userMsg("Schau")));
    Profile p;
    p.Account = c.account;
    p.Vision = c.vision;
    const auto req = h.request("S", p);
    EXPECT_EQ(req[3].Images.size(), c.pictures ? 1u : 0u) << c.name;
    EXPECT_EQ(req[5].Images.size(), 1u) << c.name << ": the user's own picture always goes";
    EXPECT_EQ(h.requestSize("S", p), messagesSize(req)) << c.name;
  }
}

// The size is kept up as the history grows and is replaced, not counted per
// call: it must stay the size of the request built, with and without pictures.
TEST(History, RequestSizeMatchesTheRequest) {
  Profile plain;
  Profile seeing;
  seeing.Vision = true;
  History h(conversation());
  // For both profiles, compares the kept size with a counted one, and Usage().used with that size
  // over the ratio, cut to an integer.
  const auto check = [&](const char* step) {
    for (const Profile* p : {&plain, &seeing}) {
      EXPECT_EQ(h.requestSize("SYS", *p), messagesSize(h.request("SYS", *p))) << step;
      EXPECT_EQ(h.Usage("SYS", *p, {}).used, static_cast<int64_t>(static_cast<double>(h.requestSize("SYS", *p)) / h.ratio()))
          << step;
    }
  };
  check("loaded");
  h.add(withPicture(toolMsg("c1", "noch ein Bild")));
  h.add(userMsg("Weiter"));
  check("grown");
  h.reset(conversation(), "Zusammenfassung", 3);
  check("summary");
  h.reset(conversation(), "", 0);
  check("replaced");
}

// Long histories are copied a slice at a time; the slices make the whole list.
TEST(History, LongHistoryCopiesWhole) {
  std::vector<Message> many;
  for (int i = 0; i < 1000; ++i) many.push_back(userMsg("Nachricht " + std::to_string(i)));
  History h(many);
  EXPECT_EQ(h.Messages(), many);
  const auto req = h.request("SYS", Profile());
  ASSERT_EQ(req.size(), many.size() + 1);
  EXPECT_EQ(std::vector<Message>(req.begin() + 1, req.end()), many);
  // since(0, 0) is used only to read the current generation, so the second call returns the
  // messages from 300 on.
  const HistoryTail tail = h.since(h.since(0, 0).generation, 300);
  EXPECT_EQ(tail.from, 300u);
  EXPECT_EQ(tail.messages, std::vector<Message>(many.begin() + 300, many.end()));
}

TEST(History, UsageInTokens) {
  History h({userMsg(std::string(580, 'x'))});
  Profile p;
  p.ContextTokens = 8000;
  ToolDef def;
  def.Function.Name = "list_dir";
  const int64_t bytes = (2 + 20) + (580 + 20) + defsSize({def});
  EXPECT_EQ(h.Usage("ab", p, {def}), (TokenUse{bytes / 3, 8000}));
  h.setRatio(2.5);
  EXPECT_EQ(h.Usage("ab", p, {}), (TokenUse{static_cast<int64_t>(622 / 2.5), 8000}));
}

// A history of ten rounds: user (120 bytes), assistant with one call
// (20 + 0 + name 9 + args 2 + 40 = 71 bytes), tool result (520 bytes).
std::vector<Message> rounds(int n) {
  std::vector<Message> out;
  for (int i = 0; i < n; ++i) {
    const std::string id = "c" + std::to_string(i);
    out.push_back(userMsg(std::string(100, 'u')));
    out.push_back(callsMsg({call(id, "read_file", "{}")}));
    out.push_back(toolMsg(id, std::string(500, 'r')));
  }
  return out;
}

// CutPoint holds the index of the first message kept and the bytes before it, counted from the
// summary end. Keeping two rounds of 711 cuts at 24 with 8 × 711 bytes before it. One byte less
// cannot keep round 8's user message, so the cut moves to its call at 25.
TEST(CutPoint, Table) {
  constexpr int64_t kRound = 120 + 71 + 520;
  struct Case {
    const char* name;
    int64_t upTo;
    int64_t keep;
    CutPoint want;
  };
  const Case cases[] = {
      {"everything fits", 0, 100000, {0, 0}},
      {"keeps the newest two rounds", 0, 2 * kRound, {24, 8 * kRound}},
      {"a round and its call", 0, 2 * kRound - 1, {25, 8 * kRound + 120}},
      {"at least the newest message that is no tool message", 0, 0, {28, 9 * kRound + 120}},
      {"after a summary only the rest counts", 12, 2 * kRound, {24, 4 * kRound}},
      {"a cut right after the summary end is not worth it", 27, 0, {0, 0}},
      {"the summary covers everything", 30, 0, {0, 0}},
  };
  // With keep 0 the newest non-tool message, the call at 28, stays. A summary ending at 12 leaves
  // only 4 rounds to count. A cut just one past a summary end at 27 gives no cut.
  for (const Case& c : cases) {
    History h;
    h.reset(rounds(10), c.upTo > 0 ? "S" : "", c.upTo);
    EXPECT_EQ(h.cutPoint(c.keep), c.want) << c.name;
  }
}

// No keep, tried in steps of 37 bytes, yields a cut index on a tool message. A list of tool
// messages alone gives no cut.
TEST(CutPoint, NeverFallsOnAToolMessage) {
  const auto msgs = rounds(10);
  for (int64_t keep = 0; keep < 8000; keep += 37) {
    const CutPoint cut = cutPoint(msgs, 0, keep);
    if (cut.index != 0) {
      EXPECT_NE(msgs[cut.index].Role, "tool") << keep;
    }
  }
  // A tail that starts with results alone.
  const std::vector<Message> odd = {toolMsg("x", "a"), toolMsg("y", "b")};
  EXPECT_EQ(cutPoint(odd, 0, 0), CutPoint{});
}

// compactionKeep returns the bytes to keep when the request is above 85 % of the budget, else 0.
// 7131 is not above 7131.5, so 8390 gives 0, while 8000 gives 2800, which is 35 % of it.
TEST(CompactionKeep, Table) {
  // System "S" (21) + 10 rounds of 711 bytes = 7131 bytes.
  struct Case {
    const char* name;
    int64_t budget;
    int64_t want;
  };
  const Case cases[] = {
      {"no budget, no summary", 0, 0},
      {"well within the budget", 20000, 0},
      {"at exactly 85 % nothing happens", 8390, 0},
      {"above 85 % with plenty to summarise", 8000, 2800},
  };
  for (const Case& c : cases) {
    History h(rounds(10));
    EXPECT_EQ(h.compactionKeep("S", Profile{}, c.budget), c.want) << c.name;
  }
}

TEST(CompactionKeep, NeedsMoreThanFifteenPercentToSummarise) {
  // Budget 4000: above 3400 bytes, a cut keeping 1400 must leave more than 600 before it.
  struct Case {
    size_t answer;
    int64_t want;
  };
  for (const Case c : {Case{380, 1400}, Case{360, 0}}) {
    History h({userMsg(std::string(200, 'u')), msg("assistant", std::string(c.answer, 'a')),
               userMsg(std::string(3200, 'n'))});
    // The cut lands before the 3220-byte last message although that exceeds the 1400 to keep. With
    // 380, 220 + 380 + 20 = 620 is more than 600 and keeps 1400, while 360 gives exactly 600 and
    // returns 0.
    EXPECT_EQ(h.cutPoint(1400).size, 220 + static_cast<int64_t>(c.answer) + 20);
    EXPECT_EQ(h.compactionKeep("S", Profile{}, 4000), c.want) << c.answer;
  }
}

// msgs is read before request and the writer only adds, so the request, with its system message,
// holds at least one more entry.
TEST(History, ReadersRunBesideAWriter) {
  History h;
  std::atomic<bool> stop = false;
  std::thread reader([&] {
    Profile p;
    while (!stop) {
      const auto msgs = h.Messages();
      const auto req = h.request("S", p);
      EXPECT_GE(req.size(), msgs.size() + 1);
      (void)h.Usage("S", p, {});
    }
  });
  for (int i = 0; i < 2000; ++i) h.add(userMsg("n" + std::to_string(i)));
  stop = true;
  reader.join();
  EXPECT_EQ(h.Messages().size(), 2000u);
}

}  // namespace
}  // namespace varnix
