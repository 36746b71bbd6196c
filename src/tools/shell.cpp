/*
 * Chooses the shell for the agent's commands and builds the ProcessSpec that runs one command in
 * it. A setup line fitted to the kind of shell goes in front of the command. The spec is only
 * described here; it is not started.
 */
#include "tools/shell.h"

#include <cstdlib>

#include "catalog/shell_name.h"

namespace varnix {

namespace {

constexpr std::string_view kPowerShellPrefix =
    "[Console]::OutputEncoding=[Text.Encoding]::UTF8; $ProgressPreference='SilentlyContinue'; ";

// Keeps a UTF-8 locale the user has, else switches to C.UTF-8; pagers print
// straight through; tools that draw progress bars or colours are told not to.
constexpr std::string_view kBashPrefix =
    "case \"${LC_ALL:-${LC_CTYPE:-$LANG}}\" in *[Uu][Tt][Ff]-8*|*[Uu][Tt][Ff]8*) ;; *) export LC_ALL=C.UTF-8;; esac; "
    "export PAGER=cat GIT_PAGER=cat MANPAGER=cat SYSTEMD_PAGER=cat TERM=dumb NO_COLOR=1 "
    "npm_config_progress=false PIP_PROGRESS_BAR=off CARGO_TERM_PROGRESS_WHEN=never; ";

// Only the file name after the last slash or backslash is compared, by prefix, so "/usr/bin/pwsh"
// and a path ending in "powershell.exe" both count.
bool isPowerShell(std::string_view program) {
  const size_t slash = program.find_last_of("/\\");
  if (slash != std::string_view::npos) program.remove_prefix(slash + 1);
  return program.starts_with("pwsh") || program.starts_with("powershell");
}

}  // namespace

std::vector<std::string> defaultShell() {
  const char* path = std::getenv("PATH");
  // An unset PATH is searched as an empty one.
  std::string powerShell = powerShellOnPath(path == nullptr ? "" : path);
  if (!powerShell.empty()) return {std::move(powerShell), "-NoProfile", "-NonInteractive", "-Command"};
  return {"bash", "--noprofile", "--norc", "-c"};
}

std::string_view commandPrefix(const std::vector<std::string>& shell) {
  // An empty shell list gets the bash prefix.
  return !shell.empty() && isPowerShell(shell.front()) ? kPowerShellPrefix : kBashPrefix;
}

ProcessSpec shellCommand(const std::vector<std::string>& shell, const std::string& folder, std::string_view command) {
  // An empty shell list means the default shell; the list is copied so the caller's vector stays
  // untouched.
  const std::vector<std::string> use = shell.empty() ? defaultShell() : shell;
  ProcessSpec spec;
  spec.program = use.front();
  spec.args.assign(use.begin() + 1, use.end());
  // Prefix and command become one argument, placed last after "-c" or "-Command".
  std::string line(commandPrefix(use));
  line += command;
  spec.args.push_back(std::move(line));
  spec.folder = folder;
  spec.outputWait = std::chrono::seconds(3);
  return spec;
}

}  // namespace varnix
