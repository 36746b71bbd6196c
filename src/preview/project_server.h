#pragma once
// The project's files on a loopback web server, for the window's preview and
// for the page check. Only the exact loopback host and port, only GET and
// HEAD, only below a random path prefix, never a dotfile, never outside the
// folder (links included).
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace varnix {

class ProjectServer {
 public:
  struct Impl;
  explicit ProjectServer(std::unique_ptr<Impl> impl);
  // Stops serving and closes the folder.
  ~ProjectServer();
  ProjectServer(const ProjectServer&) = delete;
  ProjectServer& operator=(const ProjectServer&) = delete;

  // Opens `folder` as the confined root and serves it until destroyed.
  static Result<std::unique_ptr<ProjectServer>> start(const std::filesystem::path& folder);

  // "http://127.0.0.1:PORT".
  const std::string& origin() const;
  // The origin and the secret prefix, without a closing "/": every address
  // of the server begins with it.
  const std::string& base() const;
  // The address of a project-relative path.
  std::string address(std::string_view relative) const;

 private:
  std::unique_ptr<Impl> impl_;
};

// A relative path written as an address path: every byte outside the
// unreserved characters and "/" escaped.
std::string escapeUrlPath(std::string_view path);

}  // namespace varnix
