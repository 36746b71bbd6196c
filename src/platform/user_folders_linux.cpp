/*
 * Reads the XDG user-dirs file and returns the absolute folders it names for the eight known keys,
 * in file order. userDirsFile chooses the file from XDG_CONFIG_HOME or the home folder.
 * xdgUserFolders filters each line by its key, and userFolderValue turns the shell-quoted value
 * into a path, expanding only $HOME. A file that cannot be opened yields no lines, so the result
 * is then empty.
 */
#include "platform/user_folders.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "base/trim.h"

namespace varnix {

namespace {

// The part of each XDG_*_DIR key between "XDG_" and "_DIR"; a key whose middle is not listed here
// is skipped.
constexpr std::string_view kUserFolderKeys[] = {"DESKTOP",  "DOCUMENTS", "DOWNLOAD",  "MUSIC",
                                                "PICTURES", "VIDEOS",    "TEMPLATES", "PUBLICSHARE"};

std::filesystem::path userDirsFile(const std::string& home) {
  // XDG only counts when absolute, as the base directory rules say.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / "user-dirs.dirs";
  }
  return std::filesystem::path(home) / ".config" / "user-dirs.dirs";
}

// The shell word after '=': quotes removed, backslash escapes resolved,
// a leading $HOME replaced. Empty for anything else a shell would expand.
std::string userFolderValue(std::string_view raw, const std::string& home) {
  std::string value;
  bool quoted = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // A quote only toggles quoting and is itself dropped, so "$HOME/My Music" in quotes keeps its
    // space.
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\' && i + 1 < raw.size()) {
      value += raw[++i];
    } else if (!quoted && (c == ' ' || c == '\t' || c == '#')) {
      break;
    } else {
      value += c;
    }
  }
  // Checking the byte after "$HOME" keeps "$HOMEX/a" unexpanded; "$HOME/Desktop" with home
  // "/home/u" gives "/home/u/Desktop".
  if (value.starts_with("$HOME") && (value.size() == 5 || value[5] == '/')) return home + value.substr(5);
  if (value.starts_with("${HOME}") && (value.size() == 7 || value[7] == '/')) return home + value.substr(7);
  // A relative path or any other variable has no leading slash and comes back empty, and the
  // caller skips empty values.
  return value.starts_with('/') ? value : std::string();
}

}  // namespace

std::vector<std::string> xdgUserFolders(const std::string& home) {
  std::ifstream in(userDirsFile(home));
  std::vector<std::string> folders;
  for (std::string line; std::getline(in, line);) {
    std::string_view text = trimSpace(line);
    const size_t eq = text.find('=');
    if (text.starts_with('#') || eq == std::string_view::npos) continue;
    const std::string_view key = text.substr(0, eq);
    if (key.size() <= 8 || !key.starts_with("XDG_") || !key.ends_with("_DIR")) continue;
    // The key must be longer than 8 bytes so at least one byte remains here; "XDG_MUSIC_DIR" gives
    // "MUSIC".
    const std::string_view name = key.substr(4, key.size() - 8);
    if (std::find(std::begin(kUserFolderKeys), std::end(kUserFolderKeys), name) == std::end(kUserFolderKeys)) continue;
    if (std::string folder = userFolderValue(text.substr(eq + 1), home); !folder.empty()) {
      folders.push_back(std::move(folder));
    }
  }
  return folders;
}

}  // namespace varnix
