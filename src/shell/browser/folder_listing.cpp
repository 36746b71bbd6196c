/*
 * Lists the visible sub-folders of one folder for the page's folder dialog. expanded maps an empty
 * path, "~" or "~/x" below startFolder. listFolders requires an absolute directory, keeps entries
 * that are directories and don't start with a dot, sorts them and cuts them at kMaxListedFolders.
 */
#include "shell/browser/folder_listing.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/home_dir.h"

namespace varnix {

namespace fs = std::filesystem;

namespace {

fs::path expanded(const std::string& path) {
  if (path.empty() || path == "~") return startFolder();
  if (path.starts_with("~/")) return fs::path(startFolder()) / path.substr(2);
  return fs::path(path);
}

}  // namespace

std::string startFolder() {
  const std::string home = homeDir();
  return home.empty() ? "/" : home;
}

Result<nlohmann::ordered_json> listFolders(const std::string& path) {
  fs::path folder = expanded(path);
  if (!folder.is_absolute()) return fail("Bitte einen vollständigen Pfad angeben: " + path);
  folder = folder.lexically_normal();
  // lexically_normal keeps a trailing separator ("/home/x/" has an empty filename), so its parent
  // is taken; path and parent then name the folder itself, while the root stays as it is.
  if (folder.has_filename() == false && folder != folder.root_path()) folder = folder.parent_path();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail("Ordner nicht gefunden: " + folder.string());

  std::vector<std::string> names;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return fail("Ordner lässt sich nicht lesen: " + folder.string() + " (" + ec.message() + ")");
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error while stepping ends the listing with the names read so far instead of failing.
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.starts_with('.')) continue;
    std::error_code typeErr;
    if (it->is_directory(typeErr)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  if (names.size() > kMaxListedFolders) names.resize(kMaxListedFolders);

  nlohmann::ordered_json out;
  out["path"] = folder.string();
  out["parent"] = folder == folder.root_path() ? std::string() : folder.parent_path().string();
  out["folders"] = names;
  return out;
}

}  // namespace varnix
