#pragma once
// A program started to outlive this one: the program after an update.
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace varnix {

// Starts `program` (a path) with `args` in a session of its own, sharing this
// process's standard input and output, with `env` set on top of the
// environment children get (child_env.h). Nothing waits for it.
Status startDetached(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env);

}  // namespace varnix
