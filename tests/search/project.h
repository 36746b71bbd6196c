#pragma once
// A project folder for the search tests: files written on demand, and the
// path resolution the toolbox does, reduced to what the tests need.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "search/project_path.h"
#include "support/temp_dir.h"

namespace varnix::testing {

class Project {
 public:
  const std::filesystem::path& root() const { return dir_.path(); }

  // Writes `data` to the relative path, making its folders.
  void put(std::string_view rel, std::string_view data) const {
    const std::filesystem::path file = root() / rel;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }

  // Relative paths below the project; anything climbing out is refused.
  ResolvePath resolver() const {
    return [root = root()](std::string_view path) -> Result<std::filesystem::path> {
      const std::filesystem::path p = (root / (path.empty() ? "." : path)).lexically_normal();
      const std::filesystem::path rel = p.lexically_relative(root);
      if (rel.empty() || *rel.begin() == "..") return fail(std::string(path) + " liegt außerhalb des Projektordners");
      std::string text = p.string();
      while (text.size() > 1 && text.back() == '/') text.pop_back();
      return std::filesystem::path(text);
    };
  }

 private:
  TempDir dir_;
};

}  // namespace varnix::testing
