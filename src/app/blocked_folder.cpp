/*
 * Decides whether a folder is too general to hold a project. Blocked folders are the filesystem
 * root, the home folder and every folder above it, and a fixed list of collecting folders directly
 * below home. Folders are compared with sameFolder rather than by exact string.
 */
#include "app/blocked_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/same_folder.h"

namespace varnix {

namespace {

std::string homeFolder() {
  // An empty HOME counts as unset, so the password database is tried next.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return {};
}

}  // namespace

std::string blockedFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  const fs::path clean = fs::path(folder).lexically_normal();
  // After normalizing, "/" or "/./" becomes "/", which equals its own root path.
  if (clean == clean.root_path() || clean.parent_path() == clean) return std::string(kBlockedText);

  const std::string home = homeFolder();
  // Without a known home, only the root check applies.
  if (home.empty()) return {};
  // The home folder lies inside the folder, or is it.
  for (fs::path up = fs::path(home).lexically_normal(); !up.empty(); up = up.parent_path()) {
    if (sameFolder(up.string(), folder)) return std::string(kBlockedText);
    // For "/", parent_path returns "/" again, so without this check the loop would never end.
    if (up == up.parent_path()) break;
  }
  for (const char* below : {"Desktop", "Documents", "Downloads", "AppData", "OneDrive", "OneDrive/Desktop",
                            "OneDrive/Documents", "OneDrive/Dokumente"}) {
    if (sameFolder((fs::path(home) / below).string(), folder)) return std::string(kBlockedText);
  }
  return {};
}

}  // namespace varnix
