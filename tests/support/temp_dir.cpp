/*
 * Whole-file reading and writing for tests, in binary mode so bytes pass unchanged; a file that
 * cannot be opened reads as empty text.
 */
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

void writeFile(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace varnix::testing
