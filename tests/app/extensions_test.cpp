// Skills and plugins through the backend: made by the model, offered as tools,
// called with "/name", listed and deleted by the window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent/agent_rig.h"
#include "app_rig.h"

namespace varnix::testing {
namespace {

namespace fs = std::filesystem;

// Collects the function names of all tools offered in a recorded chat request.
std::vector<std::string> toolNames(const fake::Request& request) {
  std::vector<std::string> out;
  const json body = request.json();
  for (const auto& tool : body["tools"]) out.push_back(tool["function"]["name"].get<std::string>());
  return out;
}

bool hasTool(const fake::Request& request, const std::string& name) {
  const auto names = toolNames(request);
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The text of the last message of a role in a recorded request.
std::string lastOf(const fake::Request& request, const std::string& role) {
  std::string out;
  const json body = request.json();
  for (const auto& m : body["messages"]) {
    // Later matches overwrite earlier ones, so the last string message wins. Without a match the
    // result is empty.
    if (m["role"] == role && m["content"].is_string()) out = m["content"].get<std::string>();
  }
  return out;
}

TEST(AppExtensions, ModelMakesAPluginThatBecomesATool) {
  AppRig rig;
  // The model creates the plugin as "Zaehlen". It is offered as "plugin_zaehlen" and listed as
  // "zaehlen" further down.
  rig.server.push(callsReply({{"create_plugin", R"j({"name":"Zaehlen","description":"Zählt Buchstaben","language":"js",
      "params":[{"name":"wort","type":"text","description":"Das Wort","required":true}],
      "code":"console.log(eingabe.wort.length)"})j"}}));
  rig.server.push(callsReply({{"plugin_zaehlen", R"({"wort":"varnix"})"}}));
  rig.server.push(textReply("Das Wort hat 6 Buchstaben."));
  const std::string sid = rig.openProject();
  std::vector<std::string> kinds;
  // Records the kind of every permission question. The plugin's question is answered "immer", any
  // other with "ja".
  rig.shell->onEvent = [&](const SentEvent& e) {
    if (e.name != "perm") return;
    kinds.push_back(e.payload["kind"]);
    rig.app->Answer(e.payload["id"], e.payload["kind"] == "plugin" ? "immer" : "ja", "");
  };
  ASSERT_TRUE(rig.call("Send", json::array({sid, "Bau ein Werkzeug, das Buchstaben zählt"})));
  EXPECT_EQ(rig.waitDone(sid)["error"], "");
  // Creating the plugin asks once as "extension", and running it asks once as "plugin".
  EXPECT_EQ(kinds, (std::vector<std::string>{"extension", "plugin"}));

  auto chats = rig.server.chatRequests();
  // Three requests: the one answered with the creation, the one answered with the plugin call, and
  // the one that gets the plugin's output.
  ASSERT_EQ(chats.size(), 3u);
  EXPECT_FALSE(hasTool(chats[0], "plugin_zaehlen"));
  EXPECT_TRUE(hasTool(chats[1], "plugin_zaehlen")) << "the new plugin is a tool at once";
  // The tool result holds the exit code and the printed length of "varnix", which is 6.
  EXPECT_EQ(lastOf(chats[2], "tool"), "Exit-Code: 0\n6");

  // The next turn: the grant holds for this code, the tool is offered from the start.
  rig.server.push(callsReply({{"plugin_zaehlen", R"({"wort":"ab"})"}}));
  rig.server.push(textReply("2"));
  ASSERT_TRUE(rig.call("Send", json::array({sid, "Und bei ab?"})));
  EXPECT_EQ(rig.waitDone(sid, 2)["error"], "");
  // The "immer" grant covers the second run of the same code, so no third question comes.
  EXPECT_EQ(kinds.size(), 2u) << "no new question for the same code";
  chats = rig.server.chatRequests();
  EXPECT_TRUE(hasTool(chats[3], "plugin_zaehlen"));

  auto ext = rig.call("Extensions", json::array({sid}));
  ASSERT_TRUE(ext) << ext.error().text();
  ASSERT_EQ((*ext)["plugins"].size(), 1u);
  EXPECT_EQ((*ext)["plugins"][0]["name"], "zaehlen");
  EXPECT_EQ((*ext)["plugins"][0]["params"][0]["type"], "text");
  // The folder reported is the "varnix" folder inside the rig's data directory, where the plugin
  // was stored.
  EXPECT_EQ((*ext)["folder"], (rig.data.path() / "varnix").string());

  // With the last argument false, the plugin's folder under the data directory is deleted.
  ASSERT_TRUE(rig.call("DeleteExtension", json::array({sid, "plugins", "zaehlen", false})));
  EXPECT_FALSE(fs::exists(rig.data.path() / "varnix" / "plugins" / "zaehlen"));
  rig.server.push(textReply("weg"));
  ASSERT_TRUE(rig.call("Send", json::array({sid, "Noch da?"})));
  // Waits for the third turn so the last recorded request belongs to it.
  rig.waitDone(sid, 3);
  EXPECT_FALSE(hasTool(rig.server.chatRequests().back(), "plugin_zaehlen")) << "a deleted plugin is no tool";
}

TEST(AppExtensions, SkillInThePromptAndCalledBySlash) {
  AppRig rig;
  // A skill stored in the project, whose front matter gives the description shown in the system
  // prompt.
  const fs::path skill = rig.project.path() / ".varnix" / "skills" / "release" / "SKILL.md";
  fs::create_directories(skill.parent_path());
  std::ofstream(skill) << "---\ndescription: So wird veröffentlicht\n---\n\nErst testen, dann taggen.";
  const std::string sid = rig.openProject();

  rig.server.push(textReply("Mach ich."));
  // A message starting with "/release" calls the skill. The rest of the message goes along with
  // it.
  ASSERT_TRUE(rig.call("Send", json::array({sid, "/release Version 2"})));
  rig.waitDone(sid);
  const auto request = rig.server.chatRequests().back();
  const std::string system = request.json()["messages"][0]["content"];
  EXPECT_NE(system.find("- release: So wird veröffentlicht"), std::string::npos);
  EXPECT_TRUE(hasTool(request, "use_skill"));
  EXPECT_NE(request.body.find("Der Nutzer hat den Skill release aufgerufen."), std::string::npos)
      << "the skill's note reaches the model with the message";
  EXPECT_NE(request.body.find("Erst testen, dann taggen."), std::string::npos);

  auto ext = rig.call("Extensions", json::array({sid}));
  ASSERT_TRUE(ext);
  // The skill is reported as a project skill. With the last argument true, deleting it removes its
  // folder from the project.
  EXPECT_TRUE((*ext)["skills"][0]["project"].get<bool>());
  ASSERT_TRUE(rig.call("DeleteExtension", json::array({sid, "skills", "release", true})));
  EXPECT_FALSE(fs::exists(skill.parent_path()));
}

TEST(AppExtensions, DeleteRefusesWhatIsNoExtension) {
  AppRig rig;
  const std::string sid = rig.openProject();
  // An unknown kind, a name climbing out of the folder, a name with a slash and an empty name all
  // get the same refusal.
  for (const auto& [kind, name] : std::vector<std::pair<std::string, std::string>>{
           {"themes", "x"}, {"skills", "../x"}, {"plugins", "a/b"}, {"skills", ""}}) {
    auto r = rig.call("DeleteExtension", json::array({sid, kind, name, false}));
    ASSERT_FALSE(r) << kind << " " << name;
    EXPECT_EQ(r.error().text(), "Das gibt es nicht.");
  }
  // Extensions needs a session that is open. An unknown id gets the message about opening a
  // project folder.
  auto notLive = rig.call("Extensions", json::array({"gibt-es-nicht"}));
  ASSERT_FALSE(notLive);
  EXPECT_EQ(notLive.error().text(), "Erst einen Projektordner öffnen.");
}

}  // namespace
}  // namespace varnix::testing
