// What commands change, taken back and brought again through the bridge like
// the file tools' changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent/agent_rig.h"
#include "app_rig.h"

namespace varnix::testing {
namespace {

namespace fs = std::filesystem;

// A rig in "auto" mode that answers every permission request with "immer", so the model's commands
// run without a user.
struct CommandRun {
  AppRig rig{[](Config& cfg) { cfg.Mode = "auto"; }};
  std::string sid;

  CommandRun() {
    // Each "perm" event is answered at once with "immer".
    rig.shell->onEvent = [this](const SentEvent& e) {
      if (e.name == "perm") rig.app->Answer(e.payload["id"], "immer", "");
    };
  }

  void put(const std::string& name, const std::string& text) const { std::ofstream(rig.project / name) << text; }
  std::string file(const std::string& name) const { return readFile(rig.project / name); }
  bool exists(const std::string& name) const { return fs::exists(rig.project / name); }
  // Sends one message and waits until turn n of the session is done. That turn must end without an
  // error.
  void turn(const std::string& text, size_t n) {
    EXPECT_TRUE(rig.call("Send", json::array({sid, text})));
    EXPECT_EQ(rig.waitDone(sid, n)["error"], "");
  }
  // path -> status and command mark of the changes list.
  std::map<std::string, std::string> listed() {
    std::map<std::string, std::string> out;
    auto changes = rig.call("Changes", json::array({sid}));
    EXPECT_TRUE(changes);
    // On a failed call the map stays empty, so the caller's comparison fails instead of reading a
    // missing result.
    if (!changes) return out;
    for (const auto& c : *changes) {
      out[c["path"].get<std::string>()] = c["status"].get<std::string>() + " | " + c["command"].get<std::string>();
    }
    return out;
  }
};

// A single shell command that edits, creates, deletes and renames, so one change list entry covers
// all four kinds.
constexpr const char* kEdits = "printf neu > edit.txt; printf erzeugt > made.txt; rm gone.txt; mv from.txt to.txt";

TEST(CommandUndo, ACommandsEditsCreatesDeletesAndRenamesAreUndoneAndRedone) {
  CommandRun t;
  t.put("edit.txt", "alt");
  t.put("gone.txt", "weg");
  t.put("from.txt", "wandert");
  t.put("keep.txt", "bleibt");
  // The queued replies make the model first call run_command and then end the turn with text.
  t.rig.server.push(callsReply({{"run_command", json{{"command", kEdits}}.dump()}}));
  t.rig.server.push(textReply("Erledigt."));
  t.sid = t.rig.openProject();
  t.turn("Räum auf", 1);
  ASSERT_EQ(t.file("edit.txt"), "neu");

  const std::string mark = std::string(" | ") + kEdits;
  // The rename shows up as from.txt deleted and to.txt new. Every entry carries the full command
  // as its mark.
  EXPECT_EQ(t.listed(), (std::map<std::string, std::string>{{"edit.txt", "geändert" + mark},
                                                             {"from.txt", "gelöscht" + mark},
                                                             {"gone.txt", "gelöscht" + mark},
                                                             {"made.txt", "neu" + mark},
                                                             {"to.txt", "neu" + mark}}));

  // keep.txt is untouched by the command, and it must also stay as it was through the undo.
  auto undone = t.rig.call("Undo", json::array({t.sid, 1, false}));
  ASSERT_TRUE(undone) << undone.error().text();
  EXPECT_EQ(t.file("edit.txt"), "alt");
  EXPECT_EQ(t.file("gone.txt"), "weg");
  EXPECT_EQ(t.file("from.txt"), "wandert");
  EXPECT_FALSE(t.exists("made.txt"));
  EXPECT_FALSE(t.exists("to.txt"));
  EXPECT_EQ(t.file("keep.txt"), "bleibt");

  // Redo replays the command's result, rename included, without running the command again.
  auto redone = t.rig.call("Redo", json::array({t.sid}));
  ASSERT_TRUE(redone) << redone.error().text();
  EXPECT_EQ(t.file("edit.txt"), "neu");
  EXPECT_FALSE(t.exists("gone.txt"));
  EXPECT_FALSE(t.exists("from.txt"));
  EXPECT_EQ(t.file("made.txt"), "erzeugt");
  EXPECT_EQ(t.file("to.txt"), "wandert");
}

TEST(CommandUndo, AFileTheUserChangedAfterTheCommandIsAConflict) {
  CommandRun t;
  t.put("edit.txt", "alt");
  t.rig.server.push(callsReply({{"run_command", R"({"command":"printf neu > edit.txt"})"}}));
  t.rig.server.push(textReply("Erledigt."));
  t.sid = t.rig.openProject();
  t.turn("Ändere", 1);
  // The user overwrites the file after the command, so the undo preview flags it as a conflict.
  t.put("edit.txt", "vom Nutzer");
  auto preview = t.rig.call("UndoPreview", json::array({t.sid, 1}));
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->size(), 1u);
  EXPECT_EQ((*preview)[0]["path"], "edit.txt");
  EXPECT_TRUE((*preview)[0]["conflict"].get<bool>());
  // The file gets back its state from before the command.
  ASSERT_TRUE(t.rig.call("RevertFile", json::array({t.sid, "edit.txt"})));
  EXPECT_EQ(t.file("edit.txt"), "alt");
}

TEST(CommandUndo, WhatABackgroundCommandWritesWhileItRunsIsRecorded) {
  CommandRun t;
  t.put("log.txt", "vorher");
  // The first write is seen when the output is read, the second when the command ends.
  const std::string command = "printf eins > log.txt; echo bereit; read -t 30 line < fifo; printf zwei > late.txt";
  // The fifo makes the command's read block until the test writes a line. "-t 30" limits how long
  // it waits.
  ASSERT_EQ(::mkfifo((t.rig.project / "fifo").c_str(), 0644), 0);
  t.rig.server.push(callsReply({{"start_background", json{{"command", command}}.dump()}}));
  // The second reply reads output from "b1", the id this test expects the first background command
  // to get.
  t.rig.server.push(callsReply({{"read_background", R"({"id":"b1"})"}}));
  t.rig.server.push(textReply("Läuft."));
  t.sid = t.rig.openProject();
  t.turn("Starte", 1);
  // The command is still blocked on the fifo here, so only its first write is recorded.
  EXPECT_EQ(t.listed(), (std::map<std::string, std::string>{{"log.txt", "geändert | " + command}}));

  // Let it go on and end.
  std::ofstream(t.rig.project / "fifo") << "weiter\n";
  // Waits for a "bg" event that reports the command as no longer running. Only after that is the
  // second write recorded.
  ASSERT_TRUE(t.rig.shell->waitFor("bg", [](const SentEvent& e) { return !e.payload["info"]["running"].get<bool>(); }));
  EXPECT_EQ(t.listed(), (std::map<std::string, std::string>{{"late.txt", "neu | " + command},
                                                             {"log.txt", "geändert | " + command}}));
  // One undo takes back both writes: the one seen while running and the one seen at the end.
  ASSERT_TRUE(t.rig.call("Undo", json::array({t.sid, 1, false})));
  EXPECT_EQ(t.file("log.txt"), "vorher");
  EXPECT_FALSE(t.exists("late.txt"));
}

}  // namespace
}  // namespace varnix::testing
