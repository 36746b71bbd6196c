#pragma once
// The user's collecting folders as the desktop names them.
#include <string>
#include <vector>

namespace varnix {

// The XDG user folders (desktop, documents, downloads, music, pictures,
// videos, templates, public) from user-dirs.dirs in the configuration
// folder, in the user's language; empty when the file is missing.
std::vector<std::string> xdgUserFolders(const std::string& home);

}  // namespace varnix
