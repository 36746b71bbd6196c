/*
 * Checks that lastPlan takes the plan from the newest update_plan call in a history whose
 * arguments parse, falls back past broken ones, and turns each item's status into a display word.
 * The local calls helper builds one assistant message from name and argument pairs. The two fixed
 * plans feed the cases.
 */
#include "store/session_plan.h"

#include <gtest/gtest.h>

#include "support/messages.h"

namespace varnix {
namespace {

using varnix::testing::msg;
using varnix::testing::toolMsg;

// Ids are c1, c2, … in argument order, because size() is read before each push, so toolMsg("c1")
// answers the first call.
Message calls(std::vector<std::pair<std::string, std::string>> namesAndArgs) {
  std::vector<ToolCall> list;
  for (auto& [name, args] : namesAndArgs) {
    list.push_back(varnix::testing::call("c" + std::to_string(list.size() + 1), name, args));
  }
  return varnix::testing::callsMsg(std::move(list));
}

// The expected output shows "done" becoming "fertig" and an item without a status becoming
// "offen".
const std::string kFirst = R"({"items":[{"text":"Ordner anlegen","status":"done"},{"text":"Seite bauen"}]})";
// "aktiv" is not one of the mapped words and comes back unchanged.
const std::string kSecond = R"({"items":[{"text":"Seite prüfen","status":"aktiv"}]})";

TEST(LastPlanTest, TheNewestReadableCallGivesTheCleanedPlan) {
  const std::vector<Message> history = {
      calls({{"update_plan", kFirst}}),
      toolMsg("c1", "Aufgabenliste wird angezeigt."),
      calls({{"read_file", R"({"path":"a"})"}}),
  };
  // A later call to another tool does not hide the plan.
  EXPECT_EQ(lastPlan(history), (std::vector<PlanItem>{{"Ordner anlegen", "fertig"}, {"Seite bauen", "offen"}}));
}

TEST(LastPlanTest, BrokenCallsAreSkipped) {
  struct Case {
    std::string name;
    std::string newest;
  };
  for (const Case& c : std::vector<Case>{{"broken JSON", R"({"items":[{"text":"x")"},
                                         {"no items", R"({"schritte":[]})"},
                                         {"items no list", R"({"items":"alles"})"},
                                         {"item of wrong type", R"({"items":[{"text":5}]})"},
                                         {"no object", R"([1,2])"}}) {
    // Each broken newest call is passed over, so the two items of kFirst are found instead.
    const std::vector<Message> history = {calls({{"update_plan", kFirst}}), calls({{"update_plan", c.newest}})};
    EXPECT_EQ(lastPlan(history).size(), 2u) << c.name;
  }
}

TEST(LastPlanTest, WithinAMessageTheLaterCallWins) {
  EXPECT_EQ(lastPlan({calls({{"update_plan", kFirst}, {"update_plan", kSecond}, {"list_dir", "{}"}})}),
            (std::vector<PlanItem>{{"Seite prüfen", "aktiv"}}));
}

TEST(LastPlanTest, NoPlanAtAll) {
  EXPECT_TRUE(lastPlan({}).empty());
  // Plan-shaped arguments under another tool name count for nothing, and neither does a user
  // message whose text is "update_plan".
  EXPECT_TRUE(lastPlan({calls({{"list_dir", kFirst}}), msg("user", "update_plan")}).empty());
  // An emptied plan is a plan too: nothing older comes back.
  EXPECT_TRUE(lastPlan({calls({{"update_plan", kFirst}}), calls({{"update_plan", R"({"items":[]})"}})}).empty());
}

}  // namespace
}  // namespace varnix
