#pragma once
// The flags of the window program: which front end, where the pages come
// from, and a project folder to open at start.
#include <string>
#include <vector>

#include "base/error.h"

namespace varnix {

struct StartOptions {
  bool help = false;
  bool version = false;
  // The pages in a browser instead of the desktop window.
  bool browser = false;
  // 0: a free port.
  int port = 0;
  // Do not open the address in the desktop's browser.
  bool noOpen = false;
  // Serve the pages from this folder instead of the built-in copy.
  std::string pages;
  // Open a coding session for this folder (absolute) at start.
  std::string folder;
};

// The arguments after the program name.
Result<StartOptions> parseStartOptions(const std::vector<std::string>& args);

// Arguments that give these options again (help and version left out), for
// the program's start after an update.
std::vector<std::string> startArguments(const StartOptions& options);

const char* startHelpText();

}  // namespace varnix
