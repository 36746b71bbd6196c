/*
 * Classifies how the running program was installed. It turns that into the word sent with the
 * update question and into advice for kinds that cannot be replaced in place. findInstallation
 * checks in a fixed order: a CMakeCache.txt beside the program wins, then ownership reported by
 * dpkg, then write access, and Locked otherwise. manualAdvice has text only for BuildTree and
 * Locked.
 */
#include "account/install_kind.h"

#include <unistd.h>

#include "base/log.h"
#include "platform/process_path.h"
#include "tools/group_run.h"

namespace varnix {

namespace fs = std::filesystem;

namespace {

constexpr auto kAskLimit = std::chrono::seconds(10);

// dpkg answers "package: /path" for a file one of its packages installed.
bool packageOwns(const Context& ctx, const fs::path& program) {
  const std::string dpkg = findProgram("dpkg");
  if (dpkg.empty()) return false;
  std::string out;
  ProcessSpec spec;
  spec.program = dpkg;
  spec.args = {"-S", program.string()};
  spec.output = [&out](std::string_view piece) {
    // Pieces are appended only while fewer than 65536 bytes are held, which bounds the gathered
    // listing.
    if (out.size() < 65536) out.append(piece);
  };
  spec.errors = [](std::string_view) {};
  // The query may take at most kAskLimit. If it cannot be run, that is logged and counts as not
  // owned, so classification falls through to the write checks.
  auto end = runToEnd(ctx.withTimeout(kAskLimit), std::move(spec));
  if (!end) {
    logError(LogLevel::Warn, "Paketverwaltung fragen", end.error());
    return false;
  }
  // Ownership needs both a zero exit code and this path appearing after ": " in the output.
  return end->code == 0 && out.find(": " + program.string()) != std::string::npos;
}

bool writable(const fs::path& program) {
  // Replacing the program needs write access to its folder, where the new and old files are
  // created beside it, and to the program file itself.
  return ::access(program.parent_path().c_str(), W_OK) == 0 && ::access(program.c_str(), W_OK) == 0;
}

}  // namespace

Installation findInstallation(const Context& ctx, const fs::path& program) {
  Installation out;
  out.program = program;
  std::error_code ec;
  // The error_code form keeps an unreadable folder from throwing; it then counts as no build tree.
  if (fs::exists(program.parent_path() / "CMakeCache.txt", ec)) out.kind = InstallKind::BuildTree;
  else if (packageOwns(ctx, program)) out.kind = InstallKind::Package;
  else if (writable(program)) out.kind = InstallKind::Folder;
  else out.kind = InstallKind::Locked;
  return out;
}

std::string installWord(InstallKind kind) {
  switch (kind) {
    case InstallKind::Package: return "deb";
    case InstallKind::Folder: return "ordner";
    case InstallKind::BuildTree: return "quellen";
    case InstallKind::Locked: return "gesperrt";
  }
  // This is reached only for a value outside the listed enumerators.
  return "ordner";
}

std::string manualAdvice(const Installation& install) {
  const std::string folder = install.program.parent_path().string();
  switch (install.kind) {
    case InstallKind::BuildTree:
      return "Dieses varnix ist in " + folder +
             " aus den Quellen gebaut. Hol die neuen Quellen (etwa mit git pull) und bau neu: cmake --build " + folder;
    case InstallKind::Locked:
      return "varnix liegt in " + folder +
             ", wo du nicht schreiben darfst. Installiere die neue Version auf demselben Weg wie diese.";
    case InstallKind::Package:
    case InstallKind::Folder: return "";
  }
  return "";
}

}  // namespace varnix
