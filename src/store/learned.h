#pragma once
// What the program learned about a project folder over its turns: commands
// that work there, better commands after failing ones, files often changed,
// tools used. One file per folder in "projekte" of the data folder.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "common/tool_use.h"

namespace varnix {

struct learnedCmd {
  // Turns in which the command succeeded at least once.
  int64_t Good = 0;
  // Failures in a row.
  int64_t Streak = 0;
  // The `Turns` value of the last turn that ran it.
  int64_t Last = 0;
  // The command that worked after this one failed.
  std::string Use;
  bool operator==(const learnedCmd&) const = default;
};

struct Learned {
  std::string Folder;
  int64_t Turns = 0;
  std::map<std::string, learnedCmd> Cmds;
  // Turns in which the file was changed.
  std::map<std::string, int64_t> Files;
  // Turns in which the tool was used.
  std::map<std::string, int64_t> Tools;

  // Records one turn's tool calls.
  void add(const std::vector<toolUse>& uses);
  // The best of it, as short lines.
  std::vector<std::string> notes() const;
  // The section of the system prompt; empty when there are no notes.
  std::string prompt() const;
  // The tool groups never used here, once enough turns were seen.
  std::vector<std::string> unused() const;
};

std::filesystem::path learnFile(const std::string& folder);
// A missing or unreadable file gives an empty record.
Learned loadLearned(const std::string& folder);
// Records one turn and writes the file; nothing happens for no calls.
Status learnTurn(const std::string& folder, const std::vector<toolUse>& uses);
// Deletes the file; a missing one is no error.
Status forgetLearned(const std::string& folder);

// A command's comparable form: "./build.cmd --yes", "bash build.sh" and "build"
// compare equal, as do "python3 x" and "python x", "npm run x" and "npx x".
std::string sameCmd(std::string_view command);
// A command worth remembering: short, one line, and nothing that looks like a secret.
bool recordableCmd(std::string_view command);

}  // namespace varnix
