#pragma once
// Where the shells take the web pages from: the copy built into the program,
// or a folder read afresh on every request (page work without rebuilding).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnix {

// What the pages may load: their own files, inline styles, pictures from
// themselves and data addresses, frames from loopback servers only (dev
// servers speak http or https). No page may show them in a frame (a project
// page would put the window under its own).
inline constexpr std::string_view kPagePolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "frame-src http://127.0.0.1:* http://localhost:* https://127.0.0.1:* https://localhost:*; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The script every page gets before its own.
inline constexpr std::string_view kBridgeScript = "bridge.js";
// The browser shell's start page after a reload, and its script.
inline constexpr std::string_view kLaunchPage = "launch.html";
inline constexpr std::string_view kLaunchScript = "launch.js";

// The program's own files, served from its built-in copy when a pages folder lacks them.
inline bool isShellPage(std::string_view path) {
  return path == kBridgeScript || path == kLaunchPage || path == kLaunchScript;
}

class PageSource {
 public:
  // The pages built into the program.
  PageSource() = default;
  explicit PageSource(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // The file at `path` ("/"-separated, below the pages); nothing when there is
  // none or the path would leave the pages.
  std::optional<std::string> read(std::string_view path) const;

 private:
  std::optional<std::filesystem::path> folder_;
};

// True for a "/"-separated relative path with no empty, "." or ".." part.
bool isPagePath(std::string_view path);

// The media type a page file is served with.
std::string_view pageMediaType(std::string_view path);

}  // namespace varnix
