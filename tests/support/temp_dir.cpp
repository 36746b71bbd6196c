#include "support/temp_dir.h"

#include <fstream>
#include <sstream>

namespace varnix::testing {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace varnix::testing
