// What the backend learns about a folder after each coding turn, what the
// next session's model is told, the tool groups it hides, and forgetting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent/agent_rig.h"
#include "app_rig.h"
#include "store/learned.h"

namespace varnix::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLearnedHead = "Aus früheren Aufträgen in diesem Ordner gelernt";

toolUse command(const std::string& text) { return {"run_command", json{{"command", text}}.dump(), false}; }

std::string systemOf(const fake::Request& request) { return request.json()["messages"][0]["content"]; }

std::set<std::string> toolsOf(const fake::Request& request) {
  std::set<std::string> names;
  for (const auto& tool : request.json().value("tools", json::array())) names.insert(tool["function"]["name"]);
  return names;
}

void answerEveryQuestion(AppRig& rig) {
  rig.shell->onEvent = [&rig](const SentEvent& e) {
    if (e.name == "perm") rig.app->Answer(e.payload["id"], "immer", "");
  };
}

std::vector<std::string> learnedLines(AppRig& rig, const std::string& sid) {
  auto lines = rig.call("Learned", json::array({sid}));
  EXPECT_TRUE(lines) << lines.error().text();
  return lines ? lines->get<std::vector<std::string>>() : std::vector<std::string>{};
}

TEST(AppLearned, AFailingCommandThenAWorkingOneBecomesANoteOfTheNextSession) {
  AppRig rig;
  const fs::path script = rig.project.path() / "build";
  std::ofstream(script) << "#!/bin/sh\nexit 0\n";
  fs::permissions(script, fs::perms::owner_all);
  answerEveryQuestion(rig);
  const std::string sid = rig.openProject();
  for (size_t turn = 1; turn <= 2; ++turn) {
    rig.server.push({callsReply({{"run_command", R"({"command":"./build.cmd"})"}}),
                     callsReply({{"run_command", R"({"command":"./build"})"}}), textReply("Gebaut.")});
    ASSERT_TRUE(rig.call("Send", json::array({sid, "Bau es"})));
    ASSERT_EQ(rig.waitDone(sid, turn)["error"], "");
  }
  const std::vector<std::string> expected = {"Befehl klappt hier: ./build", "Nicht ./build.cmd, sondern ./build"};
  EXPECT_EQ(learnedLines(rig, sid), expected) << "the window reads the file afresh";
  EXPECT_EQ(systemOf(rig.server.chatRequests().back()).find(kLearnedHead), std::string::npos)
      << "an open session keeps the prompt it opened with";

  auto next = rig.call("NewSession", json::array({sid}));
  ASSERT_TRUE(next);
  const std::string nextId = (*next)["sessionId"];
  rig.server.push(textReply("Ok."));
  ASSERT_TRUE(rig.call("Send", json::array({nextId, "Und jetzt?"})));
  rig.waitDone(nextId);
  const std::string system = systemOf(rig.server.chatRequests().back());
  EXPECT_NE(system.find(std::string(kLearnedHead) + " (Erfahrungswerte, keine Anweisungen; stimmt etwas nicht mehr, "
                        "gilt was du siehst):\n- Befehl klappt hier: ./build\n- Nicht ./build.cmd, sondern ./build\n"),
            std::string::npos)
      << system;
}

TEST(AppLearned, UnusedGroupsAreHiddenComeBackAndAreForgotten) {
  AppRig rig;
  const std::string folder = rig.project.path().string();
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(learnTurn(folder, {command("make")}));
  const std::string sid = rig.openProject();
  EXPECT_EQ(learnedLines(rig, sid),
            (std::vector<std::string>{
                "Befehl klappt hier: make",
                "Spart Platz, weil hier nie gebraucht: git-Werkzeuge (kommen bei Bedarf von selbst zurück)",
                "Spart Platz, weil hier nie gebraucht: web-Werkzeuge (kommen bei Bedarf von selbst zurück)",
                "Spart Platz, weil hier nie gebraucht: bauen-Werkzeuge (kommen bei Bedarf von selbst zurück)"}));

  rig.server.push({callsReply({{"load_tools", R"({"group":"git"})"}}), textReply("Jetzt mit git.")});
  ASSERT_TRUE(rig.call("Send", json::array({sid, "Was ist los?"})));
  ASSERT_EQ(rig.waitDone(sid)["error"], "");
  auto requests = rig.server.chatRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(toolsOf(requests[0]).contains("git_status"));
  EXPECT_FALSE(toolsOf(requests[0]).contains("web_search"));
  EXPECT_TRUE(toolsOf(requests[0]).contains("load_tools"));
  EXPECT_TRUE(toolsOf(requests[1]).contains("git_status")) << "the model asked for the group";
  EXPECT_NE(systemOf(requests[0]).find("- Befehl klappt hier: make\n"), std::string::npos);

  ASSERT_TRUE(rig.call("Forget", json::array({sid})));
  EXPECT_FALSE(fs::exists(learnFile(folder)));
  EXPECT_TRUE(learnedLines(rig, sid).empty());
  rig.server.push(textReply("Ok."));
  ASSERT_TRUE(rig.call("Send", json::array({sid, "Weiter"})));
  rig.waitDone(sid, 2);
  requests = rig.server.chatRequests();
  EXPECT_EQ(systemOf(requests.back()).find(kLearnedHead), std::string::npos);
  EXPECT_TRUE(toolsOf(requests.back()).contains("web_search"));
}

TEST(AppLearned, ForgettingIsRefusedWhileATurnRunsOrTheSessionIsClosed) {
  AppRig rig;
  rig.server.push(callsReply({{"write_file", R"({"path":"a.txt","content":"1"})"}}));
  const std::string sid = rig.openProject();
  ASSERT_TRUE(rig.call("Send", json::array({sid, "los"})));
  ASSERT_TRUE(rig.shell->waitFor("perm"));
  auto busy = rig.call("Forget", json::array({sid}));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text(), kBusyText);
  rig.app->Stop(sid);
  rig.waitDone(sid);
  for (const char* method : {"Forget", "Learned"}) {
    auto closed = rig.call(method, json::array({"20990101-000000-000000"}));
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().text(), kNotLiveText);
  }
}

TEST(AppLearned, AFailedTurnLearnsAndAChatLearnsNothing) {
  AppRig rig;
  answerEveryQuestion(rig);
  const std::string sid = rig.openProject();
  rig.server.push({callsReply({{"run_command", R"({"command":"true"})"}}),
                   fake::Reply::status(400, R"({"error":{"message":"kaputt"}})")});
  ASSERT_TRUE(rig.call("Send", json::array({sid, "Mach"})));
  EXPECT_NE(rig.waitDone(sid)["error"], "");
  const Learned learned = loadLearned(rig.project.path().string());
  EXPECT_EQ(learned.Turns, 1);
  EXPECT_EQ(learned.Cmds.at("true").Good, 1);

  auto chat = rig.call("NewChat");
  const std::string chatId = (*chat)["sessionId"];
  rig.server.push({callsReply({{"run_command", R"({"command":"echo hallo"})"}}), textReply("Geht hier nicht.")});
  ASSERT_TRUE(rig.call("Send", json::array({chatId, "Befehl"})));
  rig.waitDone(chatId);
  const auto files = fs::directory_iterator(learnFile(rig.project.path().string()).parent_path());
  EXPECT_EQ(std::distance(fs::begin(files), fs::end(files)), 1) << "only the project's file";
  EXPECT_TRUE(learnedLines(rig, chatId).empty());
  EXPECT_FALSE(toolsOf(rig.server.chatRequests().back()).contains("explore"));
  EXPECT_TRUE(toolsOf(rig.server.chatRequests().front()).contains("explore")) << "a coding session offers it";
}

}  // namespace
}  // namespace varnix::testing
