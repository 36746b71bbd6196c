// The snapshot the window draws, the start-up and closing hooks, notifications.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/english.h"
#include "app_rig.h"
#include "base/version.h"
#include "platform/data_dir.h"
#include "store/session.h"
#include "tools/toolbox.h"

namespace varnix::testing {
namespace {

// Checks GetState with no session open. The config values set below pass through as they are, the
// session fields are empty strings, the four list fields are empty arrays, and the snapshot's keys
// arrive in one fixed order.
TEST(AppState, StartPageSnapshotHasEveryMemberAndEmptyLists) {
  // The tweak is applied before the app starts, so its theme is the one sent to the window at
  // start-up. The snapshot keeps the stored "dunkel", while the shell call checked at the end
  // reads "dark".
  AppRig rig([](Config& cfg) {
    cfg.Theme = "dunkel";
    cfg.Mode = "plan";
    cfg.Think = "low";
  });
  auto state = rig.call("GetState");
  ASSERT_TRUE(state);
  const auto& s = *state;
  EXPECT_EQ(s["version"], std::string(kVersion));
  EXPECT_EQ(s["sessionId"], "");
  EXPECT_EQ(s["folder"], "");
  // Profile "Test" and "fake-model" come from AppRig's own config, because the tweak above does
  // not set them.
  EXPECT_EQ(s["profile"], "Test");
  EXPECT_EQ(s["model"], "fake-model");
  EXPECT_EQ(s["mode"], "plan");
  EXPECT_EQ(s["think"], "low");
  EXPECT_EQ(s["theme"], "dunkel");
  EXPECT_EQ(s["profiles"], nlohmann::ordered_json::array({"Test"}));
  // Each list is checked for being an array as well as for being empty, so a null or missing
  // member fails here too.
  for (const char* list : {"items", "plan", "perms", "bg"}) {
    EXPECT_TRUE(s[list].is_array()) << list;
    EXPECT_TRUE(s[list].empty()) << list;
  }
  EXPECT_FALSE(s["needSetup"].get<bool>());
  // The comparison is against a vector, so both the set of keys and their order must match. A
  // member that is added, dropped or moved fails this test.
  const std::vector<std::string> keys{"version", "folder",  "project", "chat",  "sessionId", "title", "profile",
                                      "profiles", "model",  "mode",    "busy",  "items",     "plan",  "perms",
                                      "bg",       "used",   "total",   "canRedo", "theme",   "notify", "needSetup",
                                      "think",    "auto",   "lang",    "welcomed"};
  std::vector<std::string> got;
  // items() visits the members in the order the snapshot holds them, which is the order the vector
  // below is checked against.
  for (auto& [key, value] : s.items()) got.push_back(key);
  EXPECT_EQ(got, keys);
  // The theme reached the window at start-up.
  EXPECT_EQ(rig.shell->calls().front(), "theme:dark");
}

TEST(AppState, NeedSetupForTheUntouchedDefaultOrAnAccountWithoutKey) {
  struct Case {
    const char* name;
    std::function<void(Config&)> adjust;
    bool needSetup;
  };
  // An empty adjust keeps the rig's own profile, which needs no setup. The built-in profile with
  // no active name needs setup, and so does defaultConfig with no API key. Putting a key on the
  // first profile of defaultConfig clears the flag.
  const std::vector<Case> cases{
      {"own server", {}, false},
      {"built-in default profile", [](Config& c) { c.Profiles = {builtinProfile()}; c.Active = ""; }, true},
      {"account without key", [](Config& c) { c = defaultConfig(); }, true},
      {"account with key",
       [](Config& c) {
         c = defaultConfig();
         c.Profiles[0].APIKey = "vx-secret";
       },
       false},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh rig, so no case inherits the config or the state of the one before
    // it.
    AppRig rig(c.adjust);
    auto state = rig.call("GetState");
    ASSERT_TRUE(state) << c.name;
    EXPECT_EQ((*state)["needSetup"].get<bool>(), c.needSetup) << c.name;
  }
}

TEST(AppState, SessionSnapshotShowsFolderProjectAndConversation) {
  AppRig rig;
  // openProject goes through the folder dialog and returns the new session's id. An empty id would
  // mean no session was opened.
  const std::string sid = rig.openProject();
  ASSERT_FALSE(sid.empty());
  auto s = rig.call("GetState");
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["sessionId"], sid);
  EXPECT_EQ((*s)["folder"], rig.project.path().string());
  EXPECT_EQ((*s)["project"], rig.project.path().filename().string());
  // With the rig's config unchanged, a new project session starts in "fragen".
  EXPECT_EQ((*s)["mode"], "fragen");
  EXPECT_FALSE((*s)["chat"].get<bool>());
  EXPECT_TRUE((*s)["items"].empty());
  EXPECT_EQ((*s)["total"], 32768);
  // Opening the project showed the folder dialog, so its title is the last shell call.
  EXPECT_EQ(rig.shell->calls().back(), "folderDialog:Projektordner wählen");

  // Home shows the start page; the session stays live and can be shown again.
  auto home = rig.call("Home");
  // Home returns the start-page snapshot with no session id. The OpenSession call below shows that
  // the session stays open and can be shown again by its id.
  ASSERT_TRUE(home);
  EXPECT_EQ((*home)["sessionId"], "");
  auto again = rig.call("OpenSession", json::array({sid}));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["sessionId"], sid);
}

TEST(AppState, ChatSessionWorksInTheChatFolderAlwaysAsking) {
  // The config asks for "auto", yet the chat session below reports "fragen". The configured mode
  // therefore does not carry over to chats.
  AppRig rig([](Config& cfg) { cfg.Mode = "auto"; });
  auto s = rig.call("NewChat");
  ASSERT_TRUE(s);
  EXPECT_TRUE((*s)["chat"].get<bool>());
  EXPECT_EQ((*s)["mode"], "fragen");
  EXPECT_EQ((*s)["folder"], "");
  EXPECT_EQ((*s)["project"], "");
  // The chat session's files live under the data directory. Its folder must exist after NewChat.
  const auto chatDir = dataDir() / "chat";
  ASSERT_TRUE(std::filesystem::is_directory(chatDir));
  // Masking with perms::all keeps only the nine permission bits, so the check demands owner read,
  // write and execute, and nothing for group or others.
  EXPECT_EQ(std::filesystem::status(chatDir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // SetMode is refused for a chat session, even for the mode the config already names.
  auto mode = rig.call("SetMode", json::array({(*s)["sessionId"], "auto"}));
  ASSERT_FALSE(mode);
  EXPECT_EQ(mode.error().text(), "Die Modi gibt es nur in der Schmiede.");
}

TEST(AppState, MissingFolderKeepsThePreviousState) {
  AppRig rig;
  // The folder the fake shell hands back does not exist, so PickFolder fails with that path in its
  // message.
  rig.shell->folderChoice = (rig.project.path() / "fehlt").string();
  auto s = rig.call("PickFolder");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "Ordner nicht gefunden: " + rig.shell->folderChoice);
  // After the failure no session is open.
  auto state = rig.call("GetState");
  EXPECT_EQ((*state)["sessionId"], "");
}

TEST(AppState, CancelledFolderDialogChangesNothing) {
  AppRig rig;
  // An empty choice is how the fake shell reports a cancelled dialog. PickFolder then succeeds and
  // returns the start page unchanged.
  rig.shell->folderChoice = "";
  auto s = rig.call("PickFolder");
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["sessionId"], "");
}

// A stored mode outside the three known ones falls back to the config's mode, "auto" here, when
// the session is opened.
TEST(AppState, StoredModeOutsideTheThreeTakesTheDefault) {
  AppRig rig([](Config& cfg) { cfg.Mode = "auto"; });
  Session stored = newSession(rig.project.path().string());
  stored.Mode = "wild";
  // The stored message shows that opening a saved session also loads its conversation into
  // "items".
  Message hello;
  hello.Role = "user";
  hello.Content = "Hallo";
  stored.Messages.push_back(hello);
  ASSERT_TRUE(saveSession(stored));
  auto s = rig.call("OpenSession", json::array({stored.ID}));
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["mode"], "auto");
  ASSERT_EQ((*s)["items"].size(), 1u);
  EXPECT_EQ((*s)["items"][0]["text"], "Hallo");
}

// Each case pairs a context size with the expected tool output limit. Both 0 and 100000 give
// 30000, and 4000 gives 4000. For 32768 the expected limit is 24576.
TEST(AppState, ToolOutputLimitFollowsTheContextSize) {
  struct Case {
    int64_t context;
    size_t limit;
  };
  for (const Case c : {Case{0, 30000}, Case{4000, 4000}, Case{32768, 24576}, Case{100000, 30000}}) {
    AppRig rig([&](Config& cfg) {
      // MaxTokens is zeroed in every case, so only ContextTokens differs between the cases.
      cfg.Profiles[0].ContextTokens = c.context;
      cfg.Profiles[0].MaxTokens = 0;
    });
    const std::string sid = rig.openProject();
    // locked(sid) gives access to the open session, whose tools hold the limit that was set when
    // the project was opened.
    auto l = rig.app->locked(sid);
    ASSERT_TRUE(l);
    EXPECT_EQ((*l)->tools->MaxOutput, c.limit) << c.context;
  }
}

TEST(AppState, BridgeRefusesUnknownMethodsAndWrongArguments) {
  AppRig rig;
  struct Case {
    const char* method;
    json args;
    std::string error;
  };
  // The cases cover an unknown method, too few arguments, a number where text is wanted, and text
  // where Undo wants a number. A JSON object in place of the argument array is refused with the
  // count message.
  const std::vector<Case> cases{
      {"Gibtsnicht", json::array(), "Unbekannter Aufruf: Gibtsnicht"},
      {"Send", json::array({"s"}), "Aufruf Send: 2 Argumente erwartet, 1 erhalten"},
      {"Send", json::array({"s", 5}), "Aufruf Send: Argument 2 hat den falschen Typ"},
      {"Undo", json::array({"s", "1", true}), "Aufruf Undo: Argument 2 hat den falschen Typ"},
      {"GetState", json::object(), "Aufruf GetState: 0 Argumente erwartet, 0 erhalten"},
  };
  for (const Case& c : cases) {
    auto r = rig.call(c.method, c.args);
    ASSERT_FALSE(r) << c.method;
    EXPECT_EQ(r.error().text(), c.error);
  }
  // Every method of this backend is in the table.
  for (const char* name : {"GetState", "Notify", "PickFolder", "NewChat", "Home", "NewSession", "OpenSession",
                           "ListSessions", "RenameSession", "DeleteSession", "ExportSession", "Send", "SendImages",
                           "Compact", "Stop", "SetMode", "Answer", "Changes", "UndoPreview", "Undo", "Redo",
                           "RevertFile", "GetSettings", "SaveSettings", "Ping", "TestProfile", "SetProfile", "Models",
                           "SetModel", "SetThink"}) {
    EXPECT_TRUE(bridgeMethods().contains(name)) << name;
  }
}

TEST(AppState, NotificationsAreCutAndOffWhenSwitchedOff) {
  {
    AppRig rig;
    // The title has a second line and the body is 200 characters long, so both get cut before the
    // notification is sent.
    ASSERT_TRUE(rig.call("Notify", json::array({"Titel\nzweite Zeile", std::string(200, 'x')})));
    const auto calls = rig.shell->calls();
    ASSERT_GE(calls.size(), 2u);
    // Notifications are initialised right before the first one is sent.
    EXPECT_EQ(calls[calls.size() - 2], "initNotifications");
    EXPECT_TRUE(calls.back().starts_with("notification:varnix-"));
    // Only the title's first line is kept. The body is cut to 150 characters followed by an
    // ellipsis.
    EXPECT_TRUE(calls.back().ends_with("|Titel|" + std::string(150, 'x') + "…"))
        << calls.back();
  }
  {
    // With Notify off the call still succeeds, but no notification reaches the shell.
    AppRig rig([](Config& cfg) { cfg.Notify = false; });
    ASSERT_TRUE(rig.call("Notify", json::array({"T", "B"})));
    for (const std::string& call : rig.shell->calls()) EXPECT_FALSE(call.starts_with("notification")) << call;
  }
  {
    AppRig rig;
    // The fake shell fails every notification with this text. Both calls below must pass that text
    // on as their error.
    rig.shell->notifyError = "kein Benachrichtigungsdienst";
    for (int i = 0; i < 2; ++i) {
      auto r = rig.call("Notify", json::array({"T", "B"}));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), "kein Benachrichtigungsdienst");
    }
    int inits = 0;
    for (const std::string& call : rig.shell->calls()) inits += call == "initNotifications";
    // Initialisation is counted once across both failing calls, so a failed notification does not
    // make the app initialise again.
    EXPECT_EQ(inits, 1);
  }
}

TEST(AppState, EnglishSwitchFollowsTheSettingsAtStart) {
  // english() is a process-wide switch set when an app starts. Building the second rig with the
  // default config turns it off again.
  AppRig en([](Config& cfg) { cfg.Lang = "en"; });
  EXPECT_TRUE(english());
  en.shell->folderChoice = "";
  ASSERT_TRUE(en.call("PickFolder"));
  // With English on, the folder dialog's title is in English.
  EXPECT_EQ(en.shell->calls().back(), "folderDialog:Choose a project folder");
  AppRig de;
  EXPECT_FALSE(english());
}

}  // namespace
}  // namespace varnix::testing
