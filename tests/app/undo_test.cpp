// Undo, redo and reverting the agent's file changes through the bridge.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/agent_rig.h"
#include "app_rig.h"
#include "store/session.h"

namespace varnix::testing {
namespace {

// A session in mode "auto" with two turns: the first writes a.txt and
// b.txt, the second rewrites a.txt.
struct TwoTurns {
  // The config callback sets mode "auto" before the rig starts; nothing in these tests answers a
  // "perm" event.
  AppRig rig{[](Config& cfg) { cfg.Mode = "auto"; }};
  std::string sid;

  TwoTurns() {
    writeFile(rig.project / "b.txt", "b vorher");
    // Replies are used in the order they are pushed. Each turn takes one calls reply and then one
    // text reply, so these four pushes serve exactly the two turns below.
    rig.server.push(callsReply({{"write_file", R"({"path":"a.txt","content":"a1"})"},
                                {"write_file", R"({"path":"b.txt","content":"b1"})"}}));
    rig.server.push(textReply("Erste Runde fertig."));
    rig.server.push(callsReply({{"write_file", R"({"path":"a.txt","content":"a2"})"}}));
    rig.server.push(textReply("Zweite Runde fertig."));
    // The replies are queued before the session opens, so each Send finds its answer already
    // waiting.
    sid = rig.openProject();
    turn("Erste Bitte", 1);
    turn("Zweite Bitte", 2);
  }
  void turn(const std::string& text, size_t n) {
    EXPECT_TRUE(rig.call("Send", json::array({sid, text})));
    // n is the running turn count for this session: 1 and 2 here, 3 for the extra turn some tests
    // add. An empty "error" field means the turn ended normally.
    EXPECT_EQ(rig.waitDone(sid, n)["error"], "");
  }
  static void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
  }
  std::string file(const std::string& name) const { return readFile(rig.project / name); }
  size_t userItems(const nlohmann::ordered_json& state) const {
    size_t n = 0;
    // Adding the bool counts it as 0 or 1. Counting user items shows how many turns the chat still
    // holds after undo or redo.
    for (const auto& item : state["items"]) n += item["type"] == "user";
    return n;
  }
};

TEST(AppUndo, UndoWithTheChatTakesBothBackAndRedoRestoresBoth) {
  TwoTurns t;
  ASSERT_EQ(t.file("a.txt"), "a2");

  // The preview for message 2 lists only a.txt, because the second turn rewrote a.txt alone.
  auto preview = t.rig.call("UndoPreview", json::array({t.sid, 2}));
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->size(), 1u);
  EXPECT_EQ((*preview)[0]["path"], "a.txt");

  // The third argument true also drops the chat from message 2 on. The returned value is the
  // session state, which carries canRedo and the items.
  auto undone = t.rig.call("Undo", json::array({t.sid, 2, true}));
  ASSERT_TRUE(undone) << undone.error().text();
  EXPECT_EQ(t.file("a.txt"), "a1");
  EXPECT_TRUE((*undone)["canRedo"].get<bool>());
  EXPECT_EQ(t.userItems(*undone), 1u);
  ASSERT_TRUE(t.rig.app->saved(t.sid));
  auto stored = loadSession(t.sid);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Messages.size(), 5u) << "the first turn stays stored, the second is gone";

  // Redo brings back the file and the dropped turn together. After that, canRedo is false because
  // the single undo record has been used.
  auto redone = t.rig.call("Redo", json::array({t.sid}));
  ASSERT_TRUE(redone) << redone.error().text();
  EXPECT_EQ(t.file("a.txt"), "a2");
  EXPECT_FALSE((*redone)["canRedo"].get<bool>());
  EXPECT_EQ(t.userItems(*redone), 2u);

  auto nothing = t.rig.call("Redo", json::array({t.sid}));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().text(), "Es gibt nichts wiederherzustellen.");
}

TEST(AppUndo, UndoWithoutTheChatKeepsTheConversationAndTellsTheModel) {
  TwoTurns t;
  // An undo from message 1 sets back both turns. a.txt did not exist before, so it is removed, and
  // b.txt returns to its first content. With false the chat keeps both user items.
  auto undone = t.rig.call("Undo", json::array({t.sid, 1, false}));
  ASSERT_TRUE(undone);
  EXPECT_FALSE(std::filesystem::exists(t.rig.project / "a.txt"));
  EXPECT_EQ(t.file("b.txt"), "b vorher");
  EXPECT_EQ(t.userItems(*undone), 2u);

  // A third turn has to run before the model is told. The note about the reset files is carried in
  // that turn's request body.
  t.rig.server.push(textReply("Verstanden."));
  t.turn("Weiter", 3);
  const std::string sent = t.rig.server.chatRequests().back().body;
  EXPECT_NE(sent.find("Der Nutzer hat diese Dateien auf einen früheren Stand zurückgesetzt: "), std::string::npos);
  EXPECT_NE(sent.find("a.txt"), std::string::npos);
  EXPECT_NE(sent.find("Lies sie neu, bevor du sie änderst."), std::string::npos);
  // Sending dropped the redo record.
  EXPECT_FALSE((*t.rig.call("GetState"))["canRedo"].get<bool>());
}

TEST(AppUndo, RevertFileSetsOneFileBackToBeforeTheSession) {
  TwoTurns t;
  // Changes lists each file the session touched, here a.txt and b.txt, so the count is 2.
  auto changes = t.rig.call("Changes", json::array({t.sid}));
  ASSERT_TRUE(changes);
  EXPECT_EQ(changes->size(), 2u);

  // RevertFile goes back to the content from before the session, skipping over both turns, and
  // leaves other files alone.
  ASSERT_TRUE(t.rig.call("RevertFile", json::array({t.sid, "b.txt"})));
  EXPECT_EQ(t.file("b.txt"), "b vorher");
  EXPECT_EQ(t.file("a.txt"), "a2");

  t.rig.server.push(textReply("Gut."));
  t.turn("Weiter", 3);
  EXPECT_NE(t.rig.server.chatRequests().back().body.find(
                "Der Nutzer hat b.txt auf den Stand vor dieser Sitzung zurückgesetzt."),
            std::string::npos);
}

TEST(AppUndo, GuardsOfUndoRedoAndRevert) {
  TwoTurns t;
  // An id in the same shape as a real session id that was never opened. Every method given it
  // answers kNotLiveText.
  const std::string gone = "20990101-000000-000000";
  struct Case {
    const char* method;
    json args;
    std::string error;
  };
  const std::vector<Case> cases{
      {"Undo", json::array({gone, 1, true}), std::string(kNotLiveText)},
      {"Undo", json::array({t.sid, 0, true}), "ungültige Nachricht"},
      {"Redo", json::array({gone}), std::string(kNotLiveText)},
      {"RevertFile", json::array({gone, "a.txt"}), std::string(kNotLiveText)},
      {"Changes", json::array({gone}), std::string(kNotLiveText)},
      {"UndoPreview", json::array({gone, 1}), std::string(kNotLiveText)},
  };
  for (const Case& c : cases) {
    auto r = t.rig.call(c.method, c.args);
    ASSERT_FALSE(r) << c.method;
    EXPECT_EQ(r.error().text(), c.error) << c.method;
  }

  // While a turn runs, nothing is set back.
  t.rig.server.push(callsReply({{"run_command", R"({"command":"sleep 20"})"}}));
  // The queued reply asks for a long-running command, so the turn stays busy while the guards are
  // tried.
  ASSERT_TRUE(t.rig.call("Send", json::array({t.sid, "Warte"})));
  // Waiting for toolStart of run_command makes sure the turn is inside the tool, not still waiting
  // on the server.
  ASSERT_TRUE(t.rig.shell->waitFor("toolStart", [&](const SentEvent& e) { return e.payload["name"] == "run_command"; }));
  for (const char* method : {"Undo", "Redo", "RevertFile"}) {
    // Each method gets arguments that would succeed if no turn were running. This way the only
    // reason left for refusal is the busy turn.
    json args = std::string(method) == "Undo"         ? json::array({t.sid, 1, true})
                : std::string(method) == "RevertFile" ? json::array({t.sid, "a.txt"})
                                                      : json::array({t.sid});
    auto r = t.rig.call(method, args);
    ASSERT_FALSE(r) << method;
    EXPECT_EQ(r.error().text(), kBusyText) << method;
  }
  // a.txt still holds "a2", so none of the refused calls touched the files.
  EXPECT_EQ(t.file("a.txt"), "a2");
  // Stop cancels the sleeping command. The third done event then reports canceled.
  t.rig.app->Stop(t.sid);
  EXPECT_TRUE(t.rig.waitDone(t.sid, 3)["canceled"].get<bool>());
}

}  // namespace
}  // namespace varnix::testing
