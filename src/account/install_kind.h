#pragma once
// How this varnix was installed, which decides how it can be updated: through
// the package manager, by swapping the file in a folder the user owns, or not
// from here at all (a build tree, a folder the user may not write to).
#include <filesystem>
#include <string>

#include "base/context.h"

namespace varnix {

enum class InstallKind {
  // The package manager owns the program file.
  Package,
  // A program in a folder the user may write to.
  Folder,
  // Built from the sources: the program lies next to a CMakeCache.txt.
  BuildTree,
  // Neither: a folder only another user (root) may change.
  Locked,
};

struct Installation {
  InstallKind kind = InstallKind::Folder;
  std::filesystem::path program;
};

// Asks the package manager (`dpkg -S`) and looks at the program's folder.
Installation findInstallation(const Context& ctx, const std::filesystem::path& program);

// The kind as the update question names it.
std::string installWord(InstallKind kind);

// How the user gets a new version where varnix cannot install it; empty
// where it can.
std::string manualAdvice(const Installation& install);

}  // namespace varnix
