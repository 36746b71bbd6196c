#pragma once
// A session's local web server that shows the project's pages in the
// window's preview: loopback only, read-only, confined to the project folder.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace varnix {

class PreviewServer {
 public:
  struct Impl;
  explicit PreviewServer(std::unique_ptr<Impl> impl);
  // Shuts the server down and closes the folder.
  ~PreviewServer();
  PreviewServer(const PreviewServer&) = delete;
  PreviewServer& operator=(const PreviewServer&) = delete;

  // "http://127.0.0.1:<port>".
  const std::string& base() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// A project-relative path in URL-escaped form: "/" and unreserved characters stay.
std::string escapePath(std::string_view path);

// Opens `folder` as the server's confined root and starts serving it.
Result<std::unique_ptr<PreviewServer>> startPreview(const std::filesystem::path& folder);

}  // namespace varnix
