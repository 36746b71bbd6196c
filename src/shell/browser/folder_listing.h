#pragma once
// What the page's folder dialog shows while the user browses: the folders
// inside one folder.
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace varnix {

// {"path": the folder, absolute and clean, "parent": its parent ("" at the
// root), "folders": the names of its visible sub-folders, sorted}. An empty
// path or "~" means the home folder; "~/x" lies below it.
Result<nlohmann::ordered_json> listFolders(const std::string& path);

// Where the folder and save dialogs start: the home folder, else the root.
std::string startFolder();

// Shown at most; a folder with more lists the first ones by name.
inline constexpr size_t kMaxListedFolders = 5000;

}  // namespace varnix
