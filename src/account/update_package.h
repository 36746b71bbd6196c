#pragma once
// An update of a package install: the offered package file, checked, handed
// to the package manager with the desktop's own authorisation prompt.
#include <filesystem>
#include <string>

#include "account/update_files.h"
#include "base/context.h"
#include "base/error.h"

namespace varnix {

// Where the package file waits: a folder only this user may enter.
Result<std::filesystem::path> packageFolder();

// Downloads the offered package into `folder`, checks it, and installs it
// through the package manager. Where that cannot happen, the error says the
// exact command that does it, and the checked file stays for it. `root`:
// this process may install itself; otherwise the desktop asks through pkexec.
Status installPackage(const Context& ctx, const std::filesystem::path& folder, const Progress& progress,
                      const UpdateOffer& offer, bool root);

}  // namespace varnix
