#pragma once
// The command line of `varnix exec`.
#include <string>
#include <vector>

#include "base/error.h"

namespace varnix {

// How permission questions are answered.
enum class AllowPolicy { Ask, All, None };

struct ExecOptions {
  // Absolute project folder for a new coding session: --folder, else the
  // current folder. Unused with --chat or --session.
  std::string folder;
  bool chat = false;
  std::string session;
  // Empty keeps the session's mode.
  std::string mode;
  AllowPolicy allow = AllowPolicy::Ask;
  // A server and model for this run only, in place of the settings' ones.
  std::string server;
  std::string model;
  bool json = false;
  bool help = false;
  // The words after the options, joined by spaces.
  std::string text;
};

// `args` are the words after "exec". A German text on bad usage.
Result<ExecOptions> parseExecOptions(const std::vector<std::string>& args);

const char* execHelpText();

}  // namespace varnix
