// Opening, listing, renaming, deleting and exporting sessions through the bridge.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/agent_rig.h"
#include "app_rig.h"
#include "store/checkpoints.h"
#include "store/session.h"

namespace varnix::testing {
namespace {

// Queues one scripted text reply before sending, so the turn finds an answer waiting on the fake
// server. It then waits for the nth done event of the session and returns that event's error
// field, which callers compare with "" to mean success. nth counts done events, so a later turn in
// the same session passes its own count.
std::string sendAndWait(AppRig& rig, const std::string& sid, const std::string& text, size_t nth = 1) {
  rig.server.push(textReply("Antwort auf " + text));
  auto sent = rig.call("Send", json::array({sid, text}));
  EXPECT_TRUE(sent);
  return rig.waitDone(sid, nth)["error"];
}

TEST(AppSessions, DeletingTheShownSessionShowsAFreshOneOfTheSameFolder) {
  AppRig rig;
  const std::string sid = rig.openProject();
  EXPECT_EQ(sendAndWait(rig, sid, "Hallo"), "");
  // Sending first gives the session a file on disk, so the delete below has a stored session and a
  // checkpoint folder to remove.
  ASSERT_TRUE(std::filesystem::exists(*sessionFile(sid)));

  // Deleting the shown session answers with the state of a replacement session: a new non-empty
  // id, the same project folder and no items.
  auto after = rig.call("DeleteSession", json::array({sid}));
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_NE((*after)["sessionId"], sid);
  EXPECT_NE((*after)["sessionId"], "");
  EXPECT_EQ((*after)["folder"], rig.project.path().string());
  EXPECT_TRUE((*after)["items"].empty());
  EXPECT_FALSE(std::filesystem::exists(*sessionFile(sid)));
  EXPECT_FALSE(std::filesystem::exists(checkpointDir(sid)));
  // The deleted id is not brought back by sending to it; it gets the not-live text.
  auto send = rig.call("Send", json::array({sid, "noch da?"}));
  ASSERT_FALSE(send);
  EXPECT_EQ(send.error().text(), kNotLiveText);
}

TEST(AppSessions, DeletingAnUnsavedLiveSessionIsNoErrorButAnUnknownOneIs) {
  AppRig rig;
  const std::string sid = rig.openProject();
  // A session that was opened but never sent to has no file, yet deleting it succeeds because it
  // is live.
  EXPECT_TRUE(rig.call("DeleteSession", json::array({sid})));
  // An id in the usual format that is neither live nor stored is an error.
  auto unknown = rig.call("DeleteSession", json::array({"20990101-000000-000000"}));
  EXPECT_FALSE(unknown);
  // An id that is not a session id at all, here one climbing out of the folder, gets the specific
  // bad-id text rather than a generic error.
  auto bad = rig.call("DeleteSession", json::array({"../config"}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), kBadSessionID);
}

TEST(AppSessions, ABusySessionIsNotDeleted) {
  AppRig rig;
  // The scripted tool call makes the turn stop at a permission question, which keeps the session
  // busy until the test stops it.
  rig.server.push(callsReply({{"write_file", R"({"path":"a.txt","content":"1"})"}}));
  const std::string sid = rig.openProject();
  ASSERT_TRUE(rig.call("Send", json::array({sid, "los"})));
  ASSERT_TRUE(rig.shell->waitFor("perm"));
  auto r = rig.call("DeleteSession", json::array({sid}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kBusyText);
  // Stopping and waiting for done ends the turn; the file is still there afterwards, so the
  // refused delete removed nothing.
  rig.app->Stop(sid);
  rig.waitDone(sid);
  EXPECT_TRUE(std::filesystem::exists(*sessionFile(sid)));
}

TEST(AppSessions, ListingMarksProjectsAndBusySessions) {
  AppRig rig;
  const std::string sid = rig.openProject();
  EXPECT_EQ(sendAndWait(rig, sid, "Hallo"), "");
  auto chat = rig.call("NewChat");
  const std::string chatId = (*chat)["sessionId"];
  EXPECT_EQ(sendAndWait(rig, chatId, "Plaudern"), "");

  // An empty filter lists every session. The project session carries the folder's name as project
  // and its first message as title; the chat carries chat=true and no project.
  auto list = rig.call("ListSessions", json::array({""}));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  for (const auto& info : *list) {
    if (info["id"] == sid) {
      EXPECT_EQ(info["project"], rig.project.path().filename().string());
      EXPECT_EQ(info["title"], "Hallo");
    } else {
      EXPECT_EQ(info["id"], chatId);
      EXPECT_TRUE(info["chat"].get<bool>());
      // value("project", "") gives "" both when the key is missing and when it is empty.
      EXPECT_EQ(info.value("project", ""), "");
    }
    EXPECT_FALSE(info["busy"].get<bool>());
  }
  // The filter "plaudern" finds the chat whose first message is "Plaudern", so matching ignores
  // case.
  auto found = rig.call("ListSessions", json::array({"plaudern"}));
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0]["id"], chatId);
}

TEST(AppSessions, RenamingLiveAndStoredSessions) {
  AppRig rig;
  const std::string sid = rig.openProject();
  EXPECT_EQ(sendAndWait(rig, sid, "Hallo"), "");

  // The name is trimmed and cut at the first line break, giving "Neuer Name".
  ASSERT_TRUE(rig.call("RenameSession", json::array({sid, "  Neuer Name\nzweite Zeile"})));
  EXPECT_EQ((*rig.call("GetState"))["title"], "Neuer Name");
  // Only one session exists at this point, so index 0 is the renamed one.
  EXPECT_EQ((*rig.call("ListSessions", json::array({""})))[0]["title"], "Neuer Name")
      << "the list shows the new name before the file has it";
  // The file is read only once saved() confirms the write, because the list above may be ahead of
  // the disk.
  ASSERT_TRUE(rig.app->saved(sid));
  EXPECT_EQ(loadSession(sid)->Title, "Neuer Name");

  // This session was only saved, never opened, so the rename has to work on the stored file alone.
  Session stored = newSession(rig.project.path().string());
  stored.Title = "alt";
  ASSERT_TRUE(saveSession(stored));
  ASSERT_TRUE(rig.call("RenameSession", json::array({stored.ID, std::string(150, 'n')})));
  // 150 characters are cut to the first 100, followed by an ellipsis.
  EXPECT_EQ(loadSession(stored.ID)->Title, std::string(100, 'n') + "…");

  // Spaces and a line break trim to nothing, which is refused.
  auto empty = rig.call("RenameSession", json::array({sid, "  \n"}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "Der Name darf nicht leer sein.");
}

TEST(AppSessions, OpeningAStoredSessionMakesItLiveWithItsHistory) {
  AppRig rig;
  const std::string sid = rig.openProject();
  EXPECT_EQ(sendAndWait(rig, sid, "Erinnerst du dich?"), "");

  // A second backend (a new program start) finds the session on disk.
  rig.app.reset();
  // Replacing the backend drops every live session, so the open below must read the session from
  // its file.
  rig.app = NewApp();
  rig.app->startup(rig.shell);
  auto opened = rig.call("OpenSession", json::array({sid}));
  ASSERT_TRUE(opened) << opened.error().text();
  // Two items: the user's message and the scripted reply from sendAndWait.
  EXPECT_EQ((*opened)["items"].size(), 2u);
  EXPECT_EQ((*opened)["title"], "Erinnerst du dich?");

  // A stored id that does not exist fails to open.
  auto missing = rig.call("OpenSession", json::array({"20990101-000000-000000"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ((*rig.call("GetState"))["sessionId"], sid) << "a failed open keeps the shown session";
}

TEST(AppSessions, NewSessionCopiesTheChoicesButNotTheMode) {
  AppRig rig;
  const std::string sid = rig.openProject();
  ASSERT_TRUE(rig.call("SetMode", json::array({sid, "plan"})));
  // The new session takes the folder of the given one but starts in the default mode "fragen", not
  // in the "plan" set just before.
  auto fresh = rig.call("NewSession", json::array({sid}));
  ASSERT_TRUE(fresh);
  EXPECT_EQ((*fresh)["folder"], rig.project.path().string());
  EXPECT_EQ((*fresh)["mode"], "fragen");
  // The source session must be live; an unknown id gets the not-live text.
  auto gone = rig.call("NewSession", json::array({"20990101-000000-000000"}));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), kNotLiveText);

  // A mode name outside the known ones is refused with its own text.
  auto bad = rig.call("SetMode", json::array({sid, "wild"}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "unbekannter Modus");
}

TEST(AppSessions, ExportWritesTheTranscriptReadableByAll) {
  AppRig rig;
  const std::string sid = rig.openProject();
  EXPECT_EQ(sendAndWait(rig, sid, "Was ist los?"), "");
  const auto target = rig.data / "export.md";

  // An empty saveChoice stands for the user cancelling the dialog; the call still succeeds and
  // returns an empty path.
  rig.shell->saveChoice = "";
  auto cancelled = rig.call("ExportSession", json::array({sid}));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, "");
  // The shell records the dialog as its title, default file name and filter joined by '|'.
  EXPECT_EQ(rig.shell->calls().back(), "saveDialog:Chat speichern|chat.md|*.md");

  rig.shell->saveChoice = target.string();
  auto written = rig.call("ExportSession", json::array({sid}));
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, target.string());
  const std::string text = readFile(target);
  EXPECT_NE(text.find("Was ist los?"), std::string::npos);
  EXPECT_NE(text.find("Antwort auf Was ist los?"), std::string::npos);
  // Masking with perms::all compares only the permission bits, which must be 0644: owner read and
  // write, group and others read only.
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);

  // A target inside a folder that does not exist makes the write fail, and the call reports an
  // error.
  rig.shell->saveChoice = (rig.data / "fehlt" / "x.md").string();
  EXPECT_FALSE(rig.call("ExportSession", json::array({sid})));
}

}  // namespace
}  // namespace varnix::testing
