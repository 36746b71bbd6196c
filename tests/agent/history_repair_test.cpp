// Making a loaded history safe to send.
#include <gtest/gtest.h>

#include "agent/history_repair.h"
#include "support/messages.h"

namespace varnix {
namespace {

using testing::call;
using testing::callsMsg;
using testing::msg;
using testing::toolMsg;
using testing::userMsg;

// System messages are dropped. Each call without an answer gets an Abgebrochen. tool message in
// call order, placed after the answers that already follow its calls message.
TEST(RepairHistory, AnswersEveryUnansweredCallAfterTheExistingAnswers) {
  const std::vector<Message> loaded = {
      msg("system", "alt"),
      userMsg("Lies a und b"),
      callsMsg({call("c1", "read_file", R"({"path":"a"})"), call("c2", "read_file", R"({"path":"b"})"),
                call("c3", "list_dir", "{}")}),
      toolMsg("c2", "B"),
  };
  const std::vector<Message> want = {
      userMsg("Lies a und b"),
      loaded[2],
      toolMsg("c2", "B"),
      toolMsg("c1", "Abgebrochen."),
      toolMsg("c3", "Abgebrochen."),
  };
  EXPECT_EQ(repairHistory(loaded), want);
}

// With two calls and only the first answered, a single placeholder for b becomes the fourth
// message.
TEST(RepairHistory, LastAssistantWithTwoCallsAndOneAnswer) {
  const std::vector<Message> loaded = {userMsg("x"), callsMsg({call("a", "search", "{}"), call("b", "search", "{}")}),
                                       toolMsg("a", "ok")};
  const auto repaired = repairHistory(loaded);
  ASSERT_EQ(repaired.size(), 4u);
  EXPECT_EQ(repaired[3], toolMsg("b", "Abgebrochen."));
}

// Arguments that do not parse as JSON become {}. Valid JSON is kept as written, an array too.
TEST(RepairHistory, BrokenArgumentsBecomeAnEmptyObject) {
  struct Case {
    const char* args;
    const char* want;
  };
  const Case cases[] = {
      {R"({"path":"a")", "{}"},
      {"", "{}"},
      {"nicht json", "{}"},
      {R"({"path":"a"})", R"({"path":"a"})"},
      {"[1,2]", "[1,2]"},
  };
  for (const Case& c : cases) {
    const auto repaired = repairHistory({callsMsg({call("c", "read_file", c.args)}), toolMsg("c", "r")});
    ASSERT_EQ(repaired.size(), 2u);
    EXPECT_EQ(repaired[0].ToolCalls[0].Function.Arguments, c.want) << c.args;
  }
}

// The placeholder goes right after the calls message, before the user message, and the late answer
// stays where it was.
TEST(RepairHistory, AnswersOnlyCountWhenTheyFollowDirectly) {
  // An answer after a user message no longer belongs to the call.
  const std::vector<Message> loaded = {callsMsg({call("c1", "list_dir", "{}")}), userMsg("stop"),
                                       toolMsg("c1", "spät")};
  const std::vector<Message> want = {loaded[0], toolMsg("c1", "Abgebrochen."), userMsg("stop"),
                                     toolMsg("c1", "spät")};
  EXPECT_EQ(repairHistory(loaded), want);
}

// Pictures, call text and answered calls pass unchanged. A history of nothing but a system message
// repairs to an empty list.
TEST(RepairHistory, LeavesASoundHistoryAsItIs) {
  Message pic = userMsg("Bild");
  pic.Images = {"data:image/png;base64,AA"};
  const std::vector<Message> sound = {pic, callsMsg({call("c1", "list_dir", "{}")}, "Ich schaue."),
                                      toolMsg("c1", "a.txt"), msg("assistant", "Fertig.")};
  EXPECT_EQ(repairHistory(sound), sound);
  EXPECT_TRUE(repairHistory({msg("system", "nur System")}).empty());
}

}  // namespace
}  // namespace varnix
