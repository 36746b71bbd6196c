// `varnix exec` on a data folder nobody has set up: no waiting, the servers
// on this machine with the command that uses one.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/server_kinds.h"
#include "shell/child_program.h"
#include "support/temp_dir.h"

namespace varnix::testing {
namespace {

using namespace fake;

// Reads the file in binary so a byte-for-byte comparison of the settings file before and after a
// run catches any rewrite.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Joins the ports with commas and no spaces, e.g. {4000, 5001} gives "4000,5001"; an empty list
// gives "", which the second run in a test uses to scan no local ports at all.
std::string portList(const std::vector<int>& ports) {
  std::string out;
  for (int p : ports) out += (out.empty() ? "" : ",") + std::to_string(p);
  return out;
}

class ExecFresh : public ::testing::Test {
 protected:
  TempDir data;
  TempDir project;
  // Stands in for the hosted service: nothing may reach it.
  FakeModelServer home;

  // Points XDG_CONFIG_HOME at the temporary data folder so settings land in data/varnix, and
  // unsets the server, model and key variables with nullopt so the child starts unset-up;
  // VARNIX_LOCAL_PORTS restricts the scan to exactly the given ports.
  ChildResult run(std::vector<std::string> args, const std::vector<int>& ports) {
    args.insert(args.begin(), {VARNIX_PATH, "exec"});
    return runChild({std::move(args),
                     {{"XDG_CONFIG_HOME", data.path().string()},
                      {"VARNIX_HOME_URL", "http://127.0.0.1:" + std::to_string(home.port())},
                      {"VARNIX_LOCAL_PORTS", portList(ports)},
                      {"VARNIX_BASE_URL", std::nullopt},
                      {"VARNIX_MODEL", std::nullopt},
                      {"VARNIX_API_KEY", std::nullopt},
                      {"NO_COLOR", "1"}},
                     project.path().string(),
                     false,
                     ""});
  }

  void expectNothingSent() {
    EXPECT_TRUE(home.chatRequests().empty());
    EXPECT_TRUE(std::filesystem::exists(data.path() / "varnix" / "config.json"));
  }
};

// Exit code 1, the port named in the list of searched ports, and no "neuer Versuch" text show the
// run gives up at once instead of waiting and retrying.
TEST_F(ExecFresh, NoServerRunning) {
  const int port = closedPort();
  ChildResult r = run({"Hallo"}, {port});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("Fehler: varnix ist noch nicht eingerichtet"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("antwortet kein Modell-Server (gesucht auf den Ports " + std::to_string(port) + ")"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("im Fenster"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("neuer Versuch"), std::string::npos) << r.err;
  expectNothingSent();
}

TEST_F(ExecFresh, OneServerAndItsCommandWorksWithoutTouchingTheSettings) {
  FakeModelServer server;
  likeLlama(server, 65536);
  // The closed port is listed first; only the listening server may appear, and the printed command
  // keeps the chat flag and quotes the two-word text.
  ChildResult r = run({"--chat", "Sag was"}, {closedPort(), server.port()});
  EXPECT_EQ(r.code, 1) << r.err;
  const std::string command = "varnix exec --server " + server.baseURL() + " --model fake-model --chat 'Sag was'";
  EXPECT_NE(r.err.find("Auf diesem Rechner läuft ein Modell-Server:\n  " + server.baseURL() +
                       " (llama.cpp), Modell: fake-model\n    " + command + "\n"),
            std::string::npos)
      << r.err;
  expectNothingSent();
  // Snapshot taken after the first run so the second run, which uses the printed command, is
  // checked for leaving the settings untouched.
  const std::string settingsBefore = fileText(data.path() / "varnix" / "config.json");

  // The command as printed, word for word.
  server.push(Reply::answer("Hallo vom lokalen Server"));
  // Empty port list: the server comes only from the command line, exactly as the first run printed
  // it.
  ChildResult used = run({"--server", server.baseURL(), "--model", "fake-model", "--chat", "Sag was"}, {});
  EXPECT_EQ(used.code, 0) << used.err;
  EXPECT_NE(used.out.find("Hallo vom lokalen Server"), std::string::npos) << used.out;
  ASSERT_EQ(server.chatRequests().size(), 1u);
  // The model name from the printed command is the one sent in the request body.
  EXPECT_EQ(server.chatRequests()[0].json()["model"], "fake-model");
  EXPECT_EQ(fileText(data.path() / "varnix" / "config.json"), settingsBefore);
}

// The stuck server is first in the port list; the test then requires the three answering ones to
// be listed and the hanging one to be absent. Each expected line is searched on its own, so the
// order of the listing is not checked.
TEST_F(ExecFresh, ThreeKindsListedAndTheHangingOneLeftOut) {
  FakeModelServer llama, vllm, plain, stuck;
  likeLlama(llama, 32768);
  likeVllm(vllm, "org/coder-7b", 16384);
  // A server that only lists models gets no kind in parentheses, unlike the llama.cpp and vLLM
  // ones.
  modelsOnly(plain, {"lokal"});
  hanging(stuck);
  ChildResult r = run({"Hallo"}, {stuck.port(), llama.port(), vllm.port(), plain.port()});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("Auf diesem Rechner laufen 3 Modell-Server:"), std::string::npos) << r.err;
  for (const std::string& line :
       {"  " + llama.baseURL() + " (llama.cpp), Modell: fake-model\n",
        "    varnix exec --server " + llama.baseURL() + " --model fake-model Hallo\n",
        "  " + vllm.baseURL() + " (vLLM), Modell: org/coder-7b\n",
        "    varnix exec --server " + vllm.baseURL() + " --model org/coder-7b Hallo\n",
        "  " + plain.baseURL() + ", Modell: lokal\n",
        "    varnix exec --server " + plain.baseURL() + " --model lokal Hallo\n"}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  }
  EXPECT_EQ(r.err.find(stuck.baseURL()), std::string::npos) << r.err;
  expectNothingSent();
}

TEST_F(ExecFresh, AContinuedSessionOnTheAccountIsCheckedToo) {
  FakeModelServer server;
  server.push(Reply::answer("Erste Antwort"));
  // This run names server and model explicitly, so it succeeds and creates a session on the fake
  // server.
  ChildResult first = run({"--server", server.baseURL(), "--model", "fake-model", "--json", "--chat", "Eins"}, {});
  ASSERT_EQ(first.code, 0) << first.err;
  // The JSON output has one line per event; rfind takes the last done event, whose data carries
  // the session id.
  const size_t at = first.out.rfind("{\"event\":\"done\"");
  ASSERT_NE(at, std::string::npos) << first.out;
  const std::string sid = nlohmann::ordered_json::parse(first.out.substr(at))["data"]["sid"];

  // Continuing that session with only the port to scan is still treated as unset-up: the suggested
  // command adds server and model in front of --session.
  ChildResult again = run({"--session", sid, "Zwei"}, {server.port()});
  EXPECT_EQ(again.code, 1) << again.err;
  EXPECT_NE(again.err.find("varnix exec --server " + server.baseURL() + " --model fake-model --session " + sid + " Zwei\n"),
            std::string::npos)
      << again.err;
  // Still one request: the second run sent nothing to the server.
  EXPECT_EQ(server.chatRequests().size(), 1u);
}

// A model given alone does not count as setup; the suggested command names the model the server
// reports, not "anderes".
TEST_F(ExecFresh, OnlyAModelStillNeedsAServer) {
  FakeModelServer server;
  ChildResult r = run({"--model", "anderes", "Hallo"}, {server.port()});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("varnix exec --server " + server.baseURL() + " --model fake-model Hallo\n"), std::string::npos)
      << r.err;
  EXPECT_TRUE(server.chatRequests().empty());
}

}  // namespace
}  // namespace varnix::testing
