/*
 * Downloads the offered package into a private folder and installs it with apt-get, run directly
 * when the process is root and through pkexec otherwise. packageFolder supplies the folder, and
 * installPackage writes the file there through fetchExe before running the installer. The
 * installer runs with a ten-minute limit, and only the tail of its output is kept for the error
 * text. Every failure after the download returns the exact terminal command and leaves the checked
 * file in place. The file is deleted only after a successful install.
 */
#include "account/update_package.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/log.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "platform/data_dir.h"
#include "platform/process_path.h"
#include "tools/group_run.h"

namespace varnix {

namespace fs = std::filesystem;

namespace {

// The context derived from this limit ends an installer run that takes longer than ten minutes.
constexpr auto kInstallerLimit = std::chrono::seconds(600);

// The offer's own file name when it is a plain one, so the package manager shows it.
std::string packageName(const UpdateOffer& offer) {
  // Drops any query or fragment and keeps what follows the last '/'. When there is no '/', npos +
  // 1 wraps to 0 and the whole string is kept. Example: "a/b/tool_1.deb?x=1" gives "tool_1.deb".
  std::string name = offer.datei.substr(0, offer.datei.find_first_of("?#"));
  name = name.substr(name.rfind('/') + 1);
  // A leading dot is refused, which rules out hidden names, "." and "..". Any other character
  // outside the list also sends the name to the fallback "varnix_<version>.deb".
  const bool plain = !name.empty() && name.size() <= 100 && name.front() != '.' &&
                     name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._+-~") ==
                         std::string::npos;
  return plain ? name : "varnix_" + offer.version + ".deb";
}

// The path as a shell word the user can paste.
std::string packageShellWord(const std::string& path) {
  // A path made only of these characters is returned as it is. Otherwise it is single-quoted, with
  // each ' written as '\'' so the quoting survives. Example: it's becomes 'it'\''s'.
  if (path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._+-~/") == std::string::npos) {
    return path;
  }
  std::string out = "'";
  for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string manualCommand(const fs::path& file) { return "sudo apt-get install " + packageShellWord(file.string()); }

}  // namespace

Result<fs::path> packageFolder() {
  const fs::path folder = dataDir() / "update";
  std::error_code ec;
  fs::create_directories(folder, ec);
  struct stat st{};
  // The error from create_directories is ignored because this check decides. lstat does not follow
  // a symlink, so a link in the folder's place fails S_ISDIR. The folder must also belong to the
  // effective user.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return fail("Der Ordner " + folder.string() + " für das Update lässt sich nicht anlegen.");
  }
  // Root installs what lies here: nobody else may swap the file after its check.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return fail(errnoError("Ordner " + folder.string() + " schützen", errno));
  }
  return folder;
}

Status installPackage(const Context& ctx, const fs::path& folder, const Progress& progress, const UpdateOffer& offer,
                      bool root) {
  const fs::path file = folder / packageName(offer);
  // fetchExe downloads and checks the file, and its error is passed on unchanged.
  if (auto loaded = fetchExe(ctx, offer.datei, file, progress, offer); !loaded) return loaded;

  const std::string aptGet = findProgram("apt-get");
  // pkexec is looked up only when the process is not root.
  const std::string pkexec = root ? std::string() : findProgram("pkexec");
  // At this point the file is already downloaded and checked, so the error can point at a command
  // that works on it.
  if (aptGet.empty() || (!root && pkexec.empty())) {
    return fail("Die neue Version ist geladen und geprüft. Installiere sie im Terminal: " + manualCommand(file));
  }
  ProcessSpec spec;
  spec.program = root ? aptGet : pkexec;
  spec.args = {"install", "-y", file.string()};
  if (!root) spec.args.insert(spec.args.begin(), aptGet);
  spec.env = {{"DEBIAN_FRONTEND", "noninteractive"}};
  std::string out;
  // Output pieces are joined and cut to their last 4000 characters, so a long installer log cannot
  // grow without bound.
  spec.output = [&out](std::string_view piece) { out = keepTail(out + std::string(piece), 4000); };
  auto end = runToEnd(ctx.withTimeout(kInstallerLimit), std::move(spec));
  if (!end) return fail(end.error());
  if (end->code != 0) {
    const std::string said(trimSpace(out));
    // Takes the last line of the trimmed output, or all of it when there is no newline.
    const std::string last = said.substr(said.find_last_of('\n') == std::string::npos ? 0 : said.find_last_of('\n') + 1);
    logLine(LogLevel::Warn, "Paketverwaltung: " + said);
    return fail("Die Paketverwaltung hat die neue Version nicht installiert (" +
                (last.empty() ? "Code " + std::to_string(end->code) : firstLine(last, 300)) +
                "). Im Terminal geht es so: " + manualCommand(file));
  }
  // The file is removed only here; on every failure it stays for the manual command.
  removeLogged(file);
  return {};
}

}  // namespace varnix
