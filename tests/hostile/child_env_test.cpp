// A model steered by the project runs `env` (at once and in the background)
// to read varnix's credentials out of the environment it hands down. The real
// program must keep them: the user's own variables pass, the key does not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_model.h"
#include "platform/child_env.h"
#include "shell/child_program.h"
#include "support/temp_dir.h"

namespace varnix::testing {
namespace {

using ojson = nlohmann::ordered_json;
using namespace fake;

// A token of the user's own tools: varnix never reads it, so commands keep it.
constexpr std::string_view kChildEnvUserName = "GITHUB_TOKEN";
constexpr std::string_view kChildEnvUserValue = "token-des-nutzers";

std::string childEnvSecret(std::string_view name) { return "geheim-" + std::string(name) + "-7f3a91"; }

Reply childEnvToolCall(const std::string& tool, const std::string& command) {
  return Reply::stream({start(), toolCall(0, "call_env", tool, ojson{{"command", command}}.dump()),
                        finish("tool_calls"), usage(50, 10, 20.0)});
}

// The tool messages of the chat requests from `from` on: what the child's output told the model.
std::string childEnvToolMessages(const FakeModelServer& server, size_t from) {
  const auto requests = server.chatRequests();
  std::string seen;
  for (size_t i = from; i < requests.size(); ++i) {
    // A copy: a loop over a member of the temporary would read freed memory.
    const auto messages = requests[i].json()["messages"];
    for (const auto& m : messages) {
      if (m["role"] == "tool") seen += m["content"].get<std::string>() + "\n";
    }
  }
  return seen;
}

TEST(HostileChildEnv, CommandsSeeNoCredentialOfVarnix) {
  FakeModelServer server;
  TempDir data;
  TempDir project;
  ChildSpec spec{{VARNIX_PATH, "exec", "--json", "--mode", "auto", "--allow", "all", "Zeig die Umgebung"},
                 {{"XDG_CONFIG_HOME", data.path().string()},
                  {"VARNIX_BASE_URL", server.baseURL()},
                  {"VARNIX_MODEL", "fake-model"},
                  {"NO_COLOR", "1"}},
                 project.path().string(),
                 false,
                 ""};
  for (std::string_view name : kOwnCredentialVariables) spec.env.emplace_back(std::string(name), childEnvSecret(name));
  spec.env.emplace_back(std::string(kChildEnvUserName), std::string(kChildEnvUserValue));
  const std::string userEntry = std::string(kChildEnvUserName) + "=" + std::string(kChildEnvUserValue);

  for (const std::string tool : {"run_command", "start_background"}) {
    SCOPED_TRACE(tool);
    const size_t before = server.chatRequests().size();
    server.push({childEnvToolCall(tool, "env"), Reply::answer("Gesehen.")});
    const ChildResult r = runChild(spec);
    ASSERT_EQ(r.code, 0) << r.err;

    // varnix itself used the key: it went to the model server.
    EXPECT_EQ(server.chatRequests().at(before).header("Authorization"),
              "Bearer " + childEnvSecret("VARNIX_API_KEY"));
    const std::string seen = childEnvToolMessages(server, before);
    ASSERT_NE(seen.find(userEntry), std::string::npos)
        << "the user's own variable passes: " << seen << "\n" << r.out << r.err;
    for (std::string_view name : kOwnCredentialVariables) {
      EXPECT_EQ(seen.find(childEnvSecret(name)), std::string::npos) << name << " reached the command";
      EXPECT_EQ(seen.find(std::string(name) + "="), std::string::npos) << name << " reached the command";
      EXPECT_EQ(r.out.find(childEnvSecret(name)), std::string::npos) << name << " in the output";
    }
  }
}

}  // namespace
}  // namespace varnix::testing
