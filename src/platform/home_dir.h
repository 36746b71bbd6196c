#pragma once
#include <string>

namespace varnix {

// The user's home folder; empty when the system names none.
std::string homeDir();

}  // namespace varnix
