#pragma once
// Real git in temporary folders, with the machine's and the user's git
// settings shut out: a settings file of the test's own stands in for the
// user's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "support/temp_dir.h"
#include "tools/git/git.h"

namespace varnix::testing {

inline void writeText(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A script that git or a test may run.
inline void writeProgram(const std::filesystem::path& p, const std::string& text) {
  writeText(p, text);
  ::chmod(p.c_str(), 0755);
}

class GitSandbox {
 public:
  TempDir dir;
  std::filesystem::path config = dir / "gitconfig";
  ScopedEnv global{"GIT_CONFIG_GLOBAL", config.c_str()};
  ScopedEnv system{"GIT_CONFIG_NOSYSTEM", "1"};
  // No askpass program may answer in place of the credential helper.
  ScopedEnv askpass{"GIT_ASKPASS", nullptr};
  ScopedEnv sshAskpass{"SSH_ASKPASS", nullptr};

  GitSandbox() { writeText(config, "[commit]\n\tgpgsign = false\n[init]\n\tdefaultBranch = main\n"); }

  // Adds lines to the stand-in for the user's settings.
  void userConfig(const std::string& lines) { std::ofstream(config, std::ios::app) << lines; }
};

// Runs git in `folder` and expects it to succeed; its output.
inline std::string gitOk(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  auto out = runGit(Context(), folder.string(), std::chrono::seconds(60), "", args);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().text());
  return out ? *out : "";
}

// A repository with an identity of its own.
inline void initRepo(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  gitOk(folder, {"init", "-q", "-b", "main"});
  gitOk(folder, {"config", "user.name", "Test"});
  gitOk(folder, {"config", "user.email", "test@example.org"});
}

inline void commitAll(const std::filesystem::path& folder, const std::string& message) {
  gitOk(folder, {"add", "-A"});
  gitOk(folder, {"commit", "-q", "-m", message});
}

// Every file below `folder` (without ".git") with its content, for
// comparing a folder before and after an operation.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(folder); it != std::filesystem::end(it); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[std::filesystem::relative(it->path(), folder).string()] = readFile(it->path());
  }
  return out;
}

}  // namespace varnix::testing
