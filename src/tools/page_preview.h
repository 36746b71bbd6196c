#pragma once
// The project's files served on the loopback address for as long as a page
// check looks at them.
#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"

namespace varnix {

class PagePreview {
 public:
  struct Impl;
  explicit PagePreview(std::unique_ptr<Impl> impl);
  // Stops serving.
  ~PagePreview();

  // Serves the files inside `root` (paths leaving it are refused).
  static Result<std::unique_ptr<PagePreview>> start(const std::filesystem::path& root);
  // "http://127.0.0.1:PORT".
  std::string base() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// A relative path written as an address path: every byte outside the
// unreserved characters and "/" escaped.
std::string escapeUrlPath(std::string_view path);

}  // namespace varnix
