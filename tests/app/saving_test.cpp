// Storing sessions while a turn runs: the window never waits for a write, and
// what the model is sent is on disk first.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "agent/agent_rig.h"
#include "app_rig.h"
#include "store/session.h"
#include "support/held_rename.h"

namespace varnix::testing {
namespace {

using namespace std::chrono_literals;

// This polls every 10 ms for up to 20 seconds. It returns true as soon as the fake server has seen
// at least n chat requests.
bool waitForChatRequests(const fake::FakeModelServer& server, size_t n) {
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    if (server.chatRequests().size() >= n) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(AppSaving, WindowCallsDoNotWaitForASessionWrite) {
  AppRig rig;
  const std::string sid = rig.openProject();
  rig.server.push(textReply("Fertig."));
  // This holds writes of this session's file at the point named by its class. The session write
  // then blocks until release().
  HeldRename held(sessionFile(sid)->filename().string());
  ASSERT_TRUE(rig.call("Send", json::array({sid, "Hallo"})));
  // waitHeld confirms that Send has started storing the user's message and is now stuck there.
  ASSERT_TRUE(held.waitHeld()) << "the user's message is written";

  // The write hangs; the window goes on.
  auto window = std::async(std::launch::async, [&] {
    auto state = rig.call("GetState");
    EXPECT_TRUE(state && (*state)["busy"].get<bool>());
    EXPECT_TRUE(rig.call("RenameSession", json::array({sid, "Neuer Name"})));
    auto list = rig.call("ListSessions", json::array({""}));
    EXPECT_TRUE(list);
  });
  EXPECT_EQ(window.wait_for(5s), std::future_status::ready) << "a window call waited for the session write";
  // With the write still held, no chat request may have reached the fake model.
  EXPECT_TRUE(rig.server.chatRequests().empty()) << "the model was called before the message was stored";

  held.release();
  EXPECT_EQ(rig.waitDone(sid)["error"], "");
  auto stored = loadSession(sid);
  ASSERT_TRUE(stored) << stored.error().text();
  // The rename made while the write was held is in the stored file, together with both messages.
  EXPECT_EQ(stored->Title, "Neuer Name");
  ASSERT_EQ(stored->Messages.size(), 2u) << "\"done\" comes after the answer is stored";
  EXPECT_EQ(stored->Messages[1].Content, "Fertig.");
}

TEST(AppSaving, WhatTheModelIsSentIsOnDiskBeforeTheCall) {
  AppRig rig;
  std::ofstream(rig.project / "a.txt") << "Inhalt von a";
  const std::string sid = rig.openProject();
  rig.server.push(callsReply({{"read_file", R"({"path":"a.txt"})"}, {"read_file", R"({"path":"fehlt.txt"})"}}));
  // The delayed start keeps the second model call in flight for 1.5 seconds, which leaves time to
  // read the session from disk mid-turn.
  rig.server.push(fake::Reply::stream(
      {fake::start().after(1500ms), fake::text("Gelesen."), fake::finish("stop"), fake::usage(300, 20, 50)}));
  ASSERT_TRUE(rig.call("Send", json::array({sid, "Lies a.txt"})));

  // The second call is under way: everything before it must be stored.
  ASSERT_TRUE(waitForChatRequests(rig.server, 2));
  auto stored = loadSession(sid);
  ASSERT_TRUE(stored) << stored.error().text();
  // The four stored messages are the user message, the assistant's two tool calls, the successful
  // read and the failed read. The final answer is not stored yet.
  ASSERT_EQ(stored->Messages.size(), 4u);
  EXPECT_EQ(stored->Messages[2].Role, "tool");
  EXPECT_NE(stored->Messages[2].Content.find("Inhalt von a"), std::string::npos);
  EXPECT_FALSE(stored->Messages[2].Failed);
  EXPECT_TRUE(stored->Messages[3].Failed) << "the failed read is stored as failed";
  EXPECT_TRUE(stored->Messages[3].Content.starts_with("FEHLER: "));

  EXPECT_EQ(rig.waitDone(sid)["error"], "");
  // The fifth message is the final answer, stored by the time the turn is done.
  EXPECT_EQ(loadSession(sid)->Messages.size(), 5u);
}

TEST(AppSaving, AFailedWriteIsLoggedAndShownAndTheTurnGoesOn) {
  AppRig rig;
  const std::string sid = rig.openProject();
  // A folder where the file belongs: every write of it fails.
  std::filesystem::create_directories(*sessionFile(sid) / "besetzt");
  rig.server.push(textReply("Fertig."));

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(rig.call("Send", json::array({sid, "Hallo"})));
  const auto done = rig.waitDone(sid);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The write fails, but the turn still ends without an error.
  EXPECT_EQ(done["error"], "");
  EXPECT_NE(log.find("WARN Sitzung " + sid + " speichern: "), std::string::npos) << log;
  auto notice = rig.shell->waitFor("notice", [](const SentEvent& e) {
    return e.payload["text"].get<std::string>().starts_with("Sitzung konnte nicht gespeichert werden: ");
  });
  EXPECT_TRUE(notice.has_value());
  // saved() reports false for this session after the failed write.
  EXPECT_FALSE(rig.app->saved(sid)) << "the waiter hears of the failure too";
}

}  // namespace
}  // namespace varnix::testing
