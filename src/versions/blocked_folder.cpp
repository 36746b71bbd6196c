/*
 * Returns kBlockedText when a folder is too general to hold versions of its own, else an empty
 * string. The checks cover root paths, /home and /tmp, the home folder and every folder above it,
 * fixed collecting folders below home, and the user folders from xdgUserFolders. Every comparison
 * goes through sameFolder.
 */
#include "versions/blocked_folder.h"

#include <filesystem>

#include "versions/same_folder.h"
#include "platform/user_folders.h"
#include "platform/home_dir.h"

namespace varnix {

std::string blockedFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  const fs::path clean = fs::path(folder).lexically_normal();
  // A root such as "/" is its own parent. Normalising first makes "/./" count too.
  if (clean == clean.root_path() || clean.parent_path() == clean) return std::string(kBlockedText);
  if (sameFolder(folder, "/home") || sameFolder(folder, "/tmp")) return std::string(kBlockedText);

  const std::string home = homeDir();
  // Without a home folder, only the checks above apply.
  if (home.empty()) return {};
  // The home folder lies inside the folder, or is it.
  for (fs::path up = fs::path(home).lexically_normal(); !up.empty(); up = up.parent_path()) {
    if (sameFolder(up.string(), folder)) return std::string(kBlockedText);
    // At the root the parent equals the path itself, so this break ends the climb.
    if (up == up.parent_path()) break;
  }
  for (const char* below : {"Desktop", "Documents", "Downloads", "AppData", "OneDrive", "OneDrive/Desktop",
                            "OneDrive/Documents", "OneDrive/Dokumente", ".config", ".local"}) {
    if (sameFolder((fs::path(home) / below).string(), folder)) return std::string(kBlockedText);
  }
  for (const std::string& named : xdgUserFolders(home)) {
    if (sameFolder(named, folder)) return std::string(kBlockedText);
  }
  return {};
}

}  // namespace varnix
