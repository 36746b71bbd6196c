#pragma once
// The quick typo check after a source file was written.
#include <string>

#include "base/beneath.h"

namespace varnix {

// Empty, or a note beginning with a line break that names the line and the
// first error of a Go, JavaScript, Python or JSON file.
std::string syntax(const BeneathPath& file);

}  // namespace varnix
