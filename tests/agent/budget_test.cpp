// The budget arithmetic: message sizes, budgets and the learned ratio.
#include <gtest/gtest.h>

#include "agent/budget.h"
#include "agent/message_size.h"

namespace varnix {
namespace {

// Only the description length changes between calls, so two definitions built here differ in sent
// size by exactly the difference in their `bytes` arguments.
ToolDef toolWithDescriptionOf(size_t bytes) {
  ToolDef d;
  d.Function.Name = "read_file";
  d.Function.Description = std::string(bytes, 'x');
  return d;
}

TEST(MessageSize, CountsTextNotePicturesAndCalls) {
  Message m;
  m.Role = "assistant";
  m.Content = "Hallo";             // 5
  m.Note = "Notiz";                // 5
  m.Images = {"data:a", "data:b"};  // 2 × 5000
  m.Thought = std::string(999, 't');
  m.ToolCalls = {{.ID = "c1", .Type = "function", .Function = {.Name = "read_file", .Arguments = "{\"path\":\"a\"}"}}};
  // The expected size is built from Content 5 + Note 5 + two pictures at 5000 each + a fixed 20
  // per message + for the call its name 9 + arguments 12 + 40. The 999-byte Thought appears
  // nowhere in the sum, so it does not count.
  EXPECT_EQ(messageSize(m), 5 + 5 + 10000 + 20 + (9 + 12 + 40));
  // An empty message still costs the fixed 20 bytes, and `messagesSize` simply adds these
  // per-message sizes.
  EXPECT_EQ(messageSize(Message{}), 20);
  EXPECT_EQ(messagesSize({m, Message{}}), messageSize(m) + 20);
  EXPECT_EQ(messagesSize({}), 0);
}

TEST(DefsSize, IsTheLengthOfTheListAsSent) {
  ToolDef d = toolWithDescriptionOf(3);
  const std::string sent = nlohmann::ordered_json::array({toJson(d)}).dump();
  EXPECT_EQ(defsSize({d}), static_cast<int64_t>(sent.size()));
  // Two definitions share one pair of brackets and gain one comma: 2 × size − 2 + 1.
  EXPECT_EQ(defsSize({d, d}), static_cast<int64_t>(2 * sent.size() - 2 + 1));
  EXPECT_EQ(defsSize({}), 0);
}

TEST(Budget, Table) {
  struct Case {
    const char* name;
    int64_t context;
    int64_t answer;
    double ratio;
    int64_t defs;
    int64_t want;
  };
  // Every row fits (context − reserve − 300) × ratio − defs, truncated and raised to at least
  // 4000. The reserve is the answer limit, capped at half the context, and half the context when
  // there is no limit. Example: (32768 − 4096 − 300) × 3 = 85116, minus 20000 = 65116; (10001 −
  // 1000 − 300) × 1.55 = 13486.55 → 13486. A context of zero or below gives 0, meaning no limit.
  const Case cases[] = {
      {"example with definitions", 32768, 4096, 3.0, 20000, 65116},
      {"answer limit above half the context reserves half", 8000, 8000, 3.0, 0, (8000 - 4000 - 300) * 3},
      {"no context size means no limit", 0, 4096, 3.0, 20000, 0},
      {"negative context size means no limit", -5, 4096, 3.0, 0, 0},
      {"below 4000 is raised to 4000", 2000, 500, 1.5, 0, 4000},
      {"definitions eating everything still leave 4000", 32768, 4096, 3.0, 1000000, 4000},
      {"fractions are truncated", 10001, 1000, 1.55, 0, 13486},
      {"no answer limit reserves half the context", 10000, 0, 3.0, 0, (10000 - 5000 - 300) * 3},
  };
  for (const Case& c : cases) {
    Profile p;
    p.ContextTokens = c.context;
    p.MaxTokens = c.answer;
    // The case name is streamed into the failure message so a broken row can be identified.
    EXPECT_EQ(budget(p, c.ratio, c.defs), c.want) << c.name;
  }
}

TEST(LearnedRatio, Table) {
  struct Case {
    const char* name;
    double ratio;
    int64_t sent;
    int64_t prompt;
    double want;
  };
  // The rows fit sent ÷ prompt × 0.95, held between 1.5 and 4.5, with no blending of the old
  // ratio: 402 ÷ 201 = 2.0 → 1.9 although the old ratio was 3.0. At 200 prompt tokens or fewer,
  // including no report at all, the old ratio is returned unchanged.
  const Case cases[] = {
      {"5000 bytes for 1000 tokens is held at 4.5", 3.0, 5000, 1000, 4.5},
      {"200 prompt tokens are too few", 3.0, 5000, 200, 3.0},
      {"no report leaves it", 2.2, 5000, 0, 2.2},
      {"201 prompt tokens count", 3.0, 402, 201, 1.9},
      {"plain learning with margin", 3.0, 30000, 10000, 2.85},
      {"a very dense text is held at 1.5", 3.0, 1000, 1000, 1.5},
  };
  for (const Case& c : cases) EXPECT_NEAR(learnedRatio(c.ratio, c.sent, c.prompt), c.want, 1e-9) << c.name;
}

TEST(LoweredRatio, ThirtyPercentDownToAFloor) {
  // 30 % off: 3.0 → 2.1, while 1.5 → 1.05 is held at the floor 1.2.
  EXPECT_NEAR(loweredRatio(3.0), 2.1, 1e-9);
  EXPECT_NEAR(loweredRatio(1.5), 1.2, 1e-9);
  EXPECT_NEAR(loweredRatio(1.2), 1.2, 1e-9);
}

TEST(PercentOf, WholeNumbers) {
  // The result is truncated, not rounded: 65116 × 85 ÷ 100 = 55348.6 → 55348.
  EXPECT_EQ(percentOf(65116, 85), 55348);
  EXPECT_EQ(percentOf(65116, 35), 22790);
  EXPECT_EQ(percentOf(4000, 15), 600);
}

}  // namespace
}  // namespace varnix
