#pragma once
// One tool call of a turn, as the agent reports it for what is learned about a folder.
#include <string>

namespace varnix {

struct toolUse {
  std::string name;
  // The arguments as sent to the tool.
  std::string args;
  bool failed = false;
  bool operator==(const toolUse&) const = default;
};

}  // namespace varnix
