#pragma once
// Which entries of one folder changed since the last look, without reading
// the folder: the cheap way to keep a copy of its files' contents current.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varnix {

class FolderWatch {
 public:
  // Starts watching at once. A missing folder, or a system that gives no
  // watch, leaves nothing watched.
  explicit FolderWatch(const std::filesystem::path& folder);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // The names of the entries created, written, touched, renamed or removed
  // since the last call (each once, in no order). Nothing when the watch
  // cannot vouch for that: nothing was watched, changes came too fast to be
  // kept, or the folder itself was moved or removed. A watch that answered
  // nothing once stays so; the caller looks at every entry and starts a new
  // one.
  std::optional<std::vector<std::string>> changed();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace varnix
