// `varnix --browser` run as a program: the address line, a session opened at
// start, a turn whose events reach the page, and the end by Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "fakes/fake_home.h"
#include "fakes/fake_model.h"
#include "shell/child_program.h"
#include "shell/page_client.h"
#include "support/temp_dir.h"

namespace varnix::testing {
namespace {

using ojson = nlohmann::ordered_json;
using namespace fake;
using namespace std::chrono_literals;

class BrowserProgram : public ::testing::Test {
 protected:
  FakeModelServer server;
  TempDir data;
  TempDir project;

  ChildSpec spec(std::vector<std::string> args) {
    args.insert(args.begin(), VARNIX_PATH);
    return {std::move(args),
            {{"XDG_CONFIG_HOME", data.path().string()},
             {"VARNIX_BASE_URL", server.baseURL()},
             {"VARNIX_MODEL", "fake-model"},
             {"VARNIX_API_KEY", std::nullopt}},
            project.path().string(),
            false,
            ""};
  }
};

TEST_F(BrowserProgram, ServesTheFolderSessionUntilCtrlC) {
  server.push(Reply::stream({start(), text("Hallo "), text("Seite"), finish("stop"), usage(20, 2, 40.0)}));
  ChildProgram child(spec({"--browser", "--no-open", "--pages", std::string(FIXTURES) + "/pages", project.path().string()}));
  ASSERT_TRUE(child.waitOut("\n")) << child.err();
  std::smatch m;
  const std::string out = child.out();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(^http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})\n)"))) << out;
  const int port = std::stoi(m[1]);
  PageClient page(port, m[2]);

  // The address comes before the start folder is open: ask until it is.
  ojson state;
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    state = page.call("GetState", ojson::array()).body["result"];
    if (state.value("folder", "") != "") break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(state["folder"], project.path().string());
  const std::string sid = state.value("sessionId", "");
  ASSERT_FALSE(sid.empty()) << state.dump() << child.err();

  {
    EventReader events(port, page.token());
    ASSERT_TRUE(events.waitFor("shell:theme"));
    EXPECT_TRUE(page.call("Send", ojson::array({sid, "Sag Hallo"})).body.contains("result"));
    EXPECT_TRUE(events.waitFor("event: done\ndata: {\"sid\":\"" + sid + "\"")) << events.text();
    EXPECT_NE(events.text().find("\"text\":\"Seite\""), std::string::npos);
  }
  // The last page went away; the program stays.
  EXPECT_EQ(page.call("GetState", ojson::array()).body["result"]["sessionId"], sid);

  child.signal(SIGINT);
  auto code = child.wait(15s);
  ASSERT_TRUE(code.has_value()) << "still running after Ctrl-C";
  EXPECT_EQ(*code, 0) << child.err();
}

TEST_F(BrowserProgram, StartFailuresAreClear) {
  TempDir other;
  ChildProgram first(spec({"--browser", "--no-open"}));
  ASSERT_TRUE(first.waitOut("\n")) << first.err();
  std::smatch m;
  const std::string out = first.out();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(:(\d+)/)")));

  ChildResult taken = runChild(spec({"--browser", "--no-open", "--port", m[1]}));
  EXPECT_EQ(taken.code, 1);
  EXPECT_EQ(taken.err, "varnix: Port " + std::string(m[1]) + " auf 127.0.0.1 ist nicht frei.\n");
  EXPECT_EQ(taken.out, "");

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--port", "0"}, "varnix: --port braucht eine Zahl von 1 bis 65535, nicht \"0\" (siehe varnix --help)\n"},
      {{"--port"}, "varnix: --port braucht einen Wert (siehe varnix --help)\n"},
      {{"--fenster"}, "varnix: unbekannte Option --fenster (siehe varnix --help)\n"},
      {{"a", "b"}, "varnix: nur ein Projektordner, nicht auch b (siehe varnix --help)\n"},
  };
  for (const Case& c : cases) {
    ChildResult r = runChild(spec(c.args));
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, c.err);
  }
  first.signal(SIGINT);
  EXPECT_EQ(first.wait(15s), 0);
}

TEST_F(BrowserProgram, MissingStartFolderKeepsTheStartPage) {
  ChildProgram child(spec({"--browser", "--no-open", (project / "fehlt").string()}));
  ASSERT_TRUE(child.waitOut("\n")) << child.err();
  ASSERT_TRUE(child.waitErr("Ordner nicht gefunden: " + (project / "fehlt").string())) << child.err();
  std::smatch m;
  const std::string out = child.out();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(:(\d+)/\?token=([0-9a-f]+))")));
  PageClient page(std::stoi(m[1]), m[2]);
  EXPECT_EQ(page.call("GetState", ojson::array()).body["result"]["sessionId"], "");
  child.signal(SIGINT);
  EXPECT_EQ(child.wait(15s), 0);
}

// The update from the open page: the new program comes back on the same port
// with the same token, so the tab that asked for it reconnects.
TEST_F(BrowserProgram, UpdateRestartsOnThePortAndTokenOfTheOpenPage) {
  namespace fs = std::filesystem;
  // The program in a folder the user owns, as an unpacked archive leaves it.
  TempDir install;
  const fs::path program = install / "varnix";
  fs::copy_file(VARNIX_PATH, program);
  FakeHome home;
  HomeKnobs knobs;
  knobs.version = "0.13.0";
  // The new version: answers its version, notes how it was started, and runs the program as built.
  const fs::path started = install / "gestartet";
  knobs.program = "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 0.13.0; exit 0; fi\necho \"$*\" > '" +
                  started.string() + "'\nexec '" + std::string(VARNIX_PATH) + "' \"$@\"\n";
  home.setKnobs(knobs);

  ChildSpec s = spec({"--browser", "--no-open", project.path().string()});
  s.args[0] = program.string();
  s.env.emplace_back("VARNIX_HOME_URL", home.address());
  ChildProgram old(s);
  ASSERT_TRUE(old.waitOut("\n")) << old.err();
  std::smatch m;
  const std::string out = old.out();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(^http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})\n)"))) << out;
  const std::string port = m[1];
  const std::string token = m[2];
  PageClient page(std::stoi(port), token);
  // Whatever fails below, the new program does not outlive the test.
  struct QuitAtEnd {
    PageClient& page;
    ~QuitAtEnd() { page.post("/shell/quit", "{}"); }
  } quitAtEnd{page};

  EXPECT_EQ(page.call("InstallUpdate", ojson::array()).body, ojson({{"result", nullptr}}));
  // The new program is the one built here: it answers that it is updated from the sources,
  // where the old one, still ending, says it is being updated.
  const std::string fromSources = "Dieses varnix ist in " + fs::path(VARNIX_PATH).parent_path().string();
  std::string said;
  for (int i = 0; i < 300 && !said.starts_with(fromSources); ++i) {
    const ojson body = page.call("InstallUpdate", ojson::array()).body;
    said = body.is_object() ? body.value("error", "") : "";
    if (!said.starts_with(fromSources)) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(said.starts_with(fromSources)) << "no new program on the page's port with its token: " << said;
  EXPECT_TRUE(readFile(program).starts_with("#!/bin/sh")) << "the new version is in place";
  EXPECT_EQ(readFile(started), "--browser --port " + port + " --no-open " + project.path().string() + "\n")
      << "the token is not on the command line";
  EXPECT_EQ(page.call("GetState", ojson::array()).body["result"]["folder"], project.path().string());
  EXPECT_EQ(PageClient(std::stoi(port), std::string(64, '0')).call("GetState", ojson::array()).status, 403);

  EXPECT_EQ(page.post("/shell/quit", "{}").body["result"], false) << "the new program ends at the page's asking";
  // Both share the output the test reads; it closes when the new one has ended too.
  EXPECT_EQ(old.wait(30s), 0) << old.err();
}

}  // namespace
}  // namespace varnix::testing
