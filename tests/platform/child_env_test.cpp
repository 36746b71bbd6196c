/*
 * Tests that childEnvironment, and programs started through startGroup, drop every variable listed
 * in kOwnCredentialVariables while passing the rest of this process's environment through.
 * PlantedCredentials sets each listed variable, plus two unrelated ones, through ScopedEnv guards
 * that restore them when it goes away. The first test checks the returned "NAME=value" list
 * directly, including that extras given to childEnvironment replace an inherited value. The second
 * runs env as a child and searches its output.
 */
#include "platform/child_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace varnix {
namespace {

using testing::ScopedEnv;

// Each name gets its own value, so a value found in output points to the variable it came from.
std::string secretOf(std::string_view name) { return "geheim-" + std::string(name); }

// Each own credential set, beside variables of the user's own tools.
struct PlantedCredentials {
  std::vector<std::unique_ptr<ScopedEnv>> set;
  PlantedCredentials() {
    for (std::string_view name : kOwnCredentialVariables) {
      set.push_back(std::make_unique<ScopedEnv>(std::string(name), secretOf(name).c_str()));
    }
    set.push_back(std::make_unique<ScopedEnv>("GITHUB_TOKEN", "token-des-nutzers"));
    set.push_back(std::make_unique<ScopedEnv>("VARNIX_TEST_EIGENES", "bleibt"));
  }
};

TEST(ChildEnvironment, DropsOwnCredentialsKeepsTheRestAndExtrasWin) {
  PlantedCredentials planted;
  ScopedEnv replaced("VARNIX_TEST_ERSETZT", "alt");
  // The extra for VARNIX_TEST_ERSETZT must replace the inherited "alt" rather than sit beside it,
  // hence the counts of 1 and 0 below.
  const std::vector<std::string> env = childEnvironment({{"VARNIX_TEST_ERSETZT", "neu"}, {"VARNIX_EINGABE", "{}"}});
  auto count = [&](std::string_view entry) { return std::count(env.begin(), env.end(), std::string(entry)); };
  for (std::string_view name : kOwnCredentialVariables) {
    // Matching on the "NAME=" prefix catches the variable whatever value it carries.
    for (const std::string& e : env) EXPECT_FALSE(e.starts_with(std::string(name) + "=")) << e;
  }
  EXPECT_EQ(count("GITHUB_TOKEN=token-des-nutzers"), 1);
  EXPECT_EQ(count("VARNIX_TEST_EIGENES=bleibt"), 1);
  EXPECT_EQ(count("VARNIX_TEST_ERSETZT=neu"), 1);
  EXPECT_EQ(count("VARNIX_TEST_ERSETZT=alt"), 0);
  EXPECT_EQ(count("VARNIX_EINGABE={}"), 1);
}

TEST(ChildEnvironment, StartedProgramSeesNoOwnCredential) {
  PlantedCredentials planted;
  std::mutex mu;
  std::string seen;
  ProcessSpec spec;
  spec.program = "env";
  spec.output = [&](std::string_view bytes) {
    std::lock_guard lock(mu);
    seen.append(bytes);
  };
  auto group = startGroup(std::move(spec));
  ASSERT_TRUE(group) << group.error().text();
  EXPECT_EQ((*group)->wait(), 0);
  (*group)->release(false);
  (*group)->finishOutput();
  // The lock keeps the read apart from any append the output callback may still make from its
  // thread.
  std::lock_guard lock(mu);
  std::vector<std::string> lines;
  std::istringstream in(seen);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("VARNIX_TEST_EIGENES=bleibt")) << seen;
  EXPECT_TRUE(has("GITHUB_TOKEN=token-des-nutzers")) << seen;
  for (std::string_view name : kOwnCredentialVariables) {
    // The whole output is searched for the value, so a leak is caught even if it appears under
    // another name.
    EXPECT_EQ(seen.find(secretOf(name)), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace varnix
