// Shortening a request to the budget.
#include <gtest/gtest.h>

#include "agent/context_fit.h"
#include "agent/message_size.h"
#include "support/messages.h"
#include "base/utf8.h"

namespace varnix {
namespace {

using testing::msg;
using testing::toolMsg;
using testing::userMsg;

TEST(FitContext, LeavesAFittingRequestOrAnUnknownBudgetAlone) {
  const std::vector<Message> msgs = {msg("system", "S"), userMsg("u"), toolMsg("1", std::string(50000, 'x')),
                                     userMsg("a"), userMsg("b"), userMsg("c")};
  // A budget of zero or below means unknown, and a budget equal to the size already fits; both
  // return the messages as they are.
  EXPECT_EQ(fitContext(msgs, 0), msgs);
  EXPECT_EQ(fitContext(msgs, -1), msgs);
  EXPECT_EQ(fitContext(msgs, messagesSize(msgs)), msgs);
}

TEST(FitContext, ReplacesOldResultsOldestFirstUntilItFits) {
  Message old = toolMsg("1", std::string(10000, 'a'));
  old.Images = {"data:image/png;base64,AAAA"};
  const std::vector<Message> msgs = {msg("system", "S"), old, toolMsg("2", std::string(10000, 'b')),
                                     toolMsg("3", std::string(98, 'c')), userMsg("x"), userMsg("y"), userMsg("z")};
  // Room for everything but the first result and its picture.
  const int64_t budget = messagesSize(msgs) - 15000 + 200;
  const auto fit = fitContext(msgs, budget);
  ASSERT_EQ(fit.size(), msgs.size());
  EXPECT_EQ(fit[1].Content, kRemovedResultText);
  EXPECT_TRUE(fit[1].Images.empty());
  EXPECT_EQ(fit[2], msgs[2]) << "replacing stops once it fits";
  EXPECT_EQ(fit[3], msgs[3]);
  EXPECT_LE(messagesSize(fit), budget);
}

TEST(FitContext, ResultsOfTheLastThreeAreOnlyCutInTheMiddle) {
  const std::string big = std::string(6000, 'h') + std::string(6000, 't');
  const std::vector<Message> msgs = {msg("system", "S"), toolMsg("1", std::string(98, 'k')), userMsg("frage"),
                                     toolMsg("2", big), toolMsg("3", std::string(99, 'r')), userMsg("weiter")};
  // With 9000 bytes, the 98-byte old result is left alone and the 12000-byte result among the last
  // three messages is cut to 4000 bytes per end. The 99-byte result, also among the last three,
  // stays.
  const auto fit = fitContext(msgs, 9000);
  EXPECT_EQ(fit[1], msgs[1]) << "a result of 98 bytes is not worth replacing";
  EXPECT_EQ(fit[3].Content, std::string(4000, 'h') + std::string(kMiddleCutMark) + std::string(4000, 't'));
  EXPECT_EQ(fit[4], msgs[4]) << "a result among the last three is never replaced";
  EXPECT_LE(messagesSize(fit), 9000);
}

TEST(FitContext, CutsDeeperStepByStep) {
  const std::string big(30000, 'x');
  const std::vector<Message> msgs = {userMsg("a"), toolMsg("1", big), toolMsg("2", big)};
  struct Case {
    int64_t budget;
    size_t kept;  // bytes kept at each end of both results
  };
  // The cut depth steps from 4000 to 1000 to 200 bytes per end. At 200 it stops even though a
  // 100-byte budget is still exceeded.
  for (const Case c : {Case{20000, 4000}, Case{6000, 1000}, Case{100, 200}}) {
    const auto fit = fitContext(msgs, c.budget);
    const std::string want = std::string(c.kept, 'x') + std::string(kMiddleCutMark) + std::string(c.kept, 'x');
    EXPECT_EQ(fit[1].Content, want) << c.budget;
    EXPECT_EQ(fit[2].Content, want) << c.budget;
  }
}

TEST(FitContext, StopsCuttingOnceItFits) {
  const std::string big(30000, 'x');
  const std::vector<Message> msgs = {userMsg("a"), toolMsg("1", big), toolMsg("2", big)};
  // Cutting the older result to 4000 + 4000 frees about 22000 bytes, which is enough, so the newer
  // result is never touched.
  const auto fit = fitContext(msgs, messagesSize(msgs) - 20000);
  EXPECT_EQ(fit[1].Content.size(), 8000 + kMiddleCutMark.size());
  EXPECT_EQ(fit[2].Content, big);
}

TEST(FitContext, CutsNeverSplitACharacter) {
  std::string big;
  // The leading "x" shifts the multi-byte characters off even byte positions, so a raw byte cut
  // would split one. The size bound allows at most 200 bytes per end plus the mark.
  for (int i = 0; i < 5000; ++i) big += "äöü";  // 6 bytes each round
  const std::vector<Message> msgs = {userMsg("a"), toolMsg("1", "x" + big)};
  const auto fit = fitContext(msgs, 1000);
  EXPECT_TRUE(isValidUtf8(fit[1].Content));
  EXPECT_LT(fit[1].Content.size(), 2 * 200 + kMiddleCutMark.size() + 1);
}

TEST(FitContext, OtherMessagesAreNeverShortened) {
  const std::vector<Message> msgs = {msg("system", std::string(20000, 's')), userMsg(std::string(20000, 'u')),
                                     msg("assistant", std::string(20000, 'a')), userMsg("b"), userMsg("c"),
                                     userMsg("d")};
  // Only tool results are ever shortened; the system, user and assistant text passes through even
  // far over budget.
  EXPECT_EQ(fitContext(msgs, 100), msgs) << "sent unchanged; the server decides";
}

}  // namespace
}  // namespace varnix
