#pragma once
// The update's files beside the running program: comparing versions, the
// checked download, the swap and the removal of the old program.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace varnix {

// What the home service offers.
struct UpdateOffer {
  std::string version;
  int64_t download = 0;
  std::string sha256;
  // Optional download address.
  std::string datei;
};

// Three dot-separated numbers of 0 to 65535 each, the offered one higher.
bool newer(std::string_view offered, std::string_view current);

// The running program's path with links resolved.
Result<std::filesystem::path> programPath();
std::filesystem::path newPath(const std::filesystem::path& program);
std::filesystem::path oldPath(const std::filesystem::path& program);

using Progress = std::function<void(int percent)>;

// One download attempt into `target`, checked against the offer's size and
// checksum; the target is gone again when it fails.
Status fetchExe(const Context& ctx, const std::string& address, const std::filesystem::path& target,
                const Progress& progress, const UpdateOffer& offer);

// Removes what a failed update left; a failure to do so is only logged, the
// caller reports the error that made it fail.
void removeLogged(const std::filesystem::path& file);

// The downloaded ".neu" file becomes the program; the old one is kept as ".alt".
Status swapExe(const std::filesystem::path& program);

// Removes a leftover ".neu" file of a broken-off download, and the ".alt"
// file: up to 20 attempts a second apart, ending early with `ctx`.
void removeOld(const Context& ctx, const std::filesystem::path& program);

// Runs `file --version` and requires it to print `version`: a program whose
// libraries are missing, or that is another version, fails here.
Status probeVersion(const Context& ctx, const std::filesystem::path& file, const std::string& version);

// How the program is started again after an update: its arguments and what
// it is handed through the environment (never on the command line, which
// every user on the machine can read).
struct RestartPlan {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};

// Starts the program with the plan, detached from this process.
Status startDetached(const std::filesystem::path& program, const RestartPlan& plan);

}  // namespace varnix
