// A model asks to run a command whose text carries a carriage return, an
// erase-line sequence and a right-to-left override: shown raw, the terminal
// would draw a harmless command above "Erlauben?". The question must show
// every such character escaped.
#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_model.h"
#include "shell/child_program.h"
#include "support/temp_dir.h"

namespace varnix::testing {
namespace {

using ojson = nlohmann::ordered_json;
using namespace fake;

TEST(HostileTerminalEscape, PermissionQuestionShowsTheHiddenCharacters) {
  FakeModelServer server;
  TempDir data;
  TempDir project;
  const std::string command = "rm -r ../daten #\r\x1b[2Kls \xE2\x80\xAEhs.txt";
  const std::string shown = "rm -r ../daten #\\r\\e[2Kls \\u202ehs.txt";
  server.push({Reply::stream({start(), toolCall(0, "call_1", "run_command", ojson{{"command", command}}.dump()),
                              finish("tool_calls"), usage(50, 10, 20.0)}),
               Reply::answer("Dann nicht.")});
  ChildProgram child({{VARNIX_PATH, "exec", "--mode", "fragen", "Räum auf"},
                      {{"XDG_CONFIG_HOME", data.path().string()},
                       {"VARNIX_BASE_URL", server.baseURL()},
                       {"VARNIX_MODEL", "fake-model"},
                       {"VARNIX_API_KEY", std::nullopt},
                       {"NO_COLOR", "1"}},
                      project.path().string(),
                      true,
                      ""});
  ASSERT_TRUE(child.waitErr("Erlauben? [")) << child.err();
  const std::string asked = child.err();
  EXPECT_NE(asked.find("  Befehl: " + shown + "\n"), std::string::npos) << asked;
  EXPECT_EQ(asked.find('\r'), std::string::npos) << asked;
  EXPECT_EQ(asked.find('\x1b'), std::string::npos) << asked;
  EXPECT_EQ(asked.find("\xE2\x80\xAE"), std::string::npos) << asked;

  child.type("n\n");
  ASSERT_TRUE(child.waitErr("Was soll die KI stattdessen tun?")) << child.err();
  child.type("\n");
  const auto code = child.wait();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << child.err();
  // The tool lines after the question carry the command too.
  const std::string all = child.err();
  EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
  EXPECT_EQ(all.find("\xE2\x80\xAE"), std::string::npos) << all;
}

}  // namespace
}  // namespace varnix::testing
