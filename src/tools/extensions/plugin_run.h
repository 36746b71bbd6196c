#pragma once
// How a plugin's code is started: the interpreter of its language with the
// input in VARNIX_EINGABE.
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/process.h"

namespace varnix {

// Fails with a text naming what to install when the language's interpreter is missing.
Status pluginInterpreter(std::string_view language);

// The plugin's process in `folder`, not started yet.
Result<ProcessSpec> pluginProcess(std::string_view language, std::string_view code, const std::string& folder,
                                  std::string_view input);

}  // namespace varnix
