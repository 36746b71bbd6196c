/*
 * Handles the file side of a self-update. newer compares the offered version with the current one.
 * fetchExe streams a download into a target file while counting and hashing it against the offer,
 * and removes the file through removeLogged on any failure. swapExe expects the new program at the
 * ".neu" path, moves the current one to ".alt" and the new one into its place. probeVersion runs a
 * file with --version, startDetached launches a program in its own session, and removeOld deletes
 * the leftover ".neu" and ".alt" files.
 */
#include "account/update_files.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <vector>

#include "base/sha256.h"
#include "base/log.h"
#include "base/utf8.h"
#include "model/http_client.h"
#include "base/trim.h"
#include "platform/child_env.h"
#include "tools/group_run.h"

namespace varnix {

namespace fs = std::filesystem;

namespace {

constexpr size_t kPiece = 131072;
constexpr auto kProbeLimit = std::chrono::seconds(20);

bool versionParts(std::string_view v, uint32_t (&parts)[3]) {
  for (int i = 0; i < 3; ++i) {
    const size_t dot = v.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return false;
    const std::string_view part = v.substr(0, dot);
    // Each part has at most five digits and a value of at most 65535. from_chars must consume the
    // whole part, so "1a" or "+1" is refused.
    if (part.empty() || part.size() > 5) return false;
    uint32_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (ec != std::errc() || end != part.data() + part.size() || n > 65535) return false;
    parts[i] = n;
    v = dot == std::string_view::npos ? std::string_view() : v.substr(dot + 1);
  }
  return true;
}

// An open file descriptor closed when the attempt ends.
struct OutFile {
  int fd = -1;
  ~OutFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool newer(std::string_view offered, std::string_view current) {
  uint32_t a[3];
  uint32_t b[3];
  if (!versionParts(offered, a) || !versionParts(current, b)) return false;
  for (int i = 0; i < 3; ++i) {
    // The first part that differs decides. 1.10.0 is newer than 1.9.9 because 10 > 9. Equal
    // versions or unparsable input give false.
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return false;
}

Result<fs::path> programPath() {
  std::error_code ec;
  fs::path path = fs::canonical("/proc/self/exe", ec);
  if (ec) return fail("Der Pfad von varnix lässt sich nicht bestimmen: " + ec.message());
  return path;
}

fs::path newPath(const fs::path& program) { return fs::path(program.string() + ".neu"); }
fs::path oldPath(const fs::path& program) { return fs::path(program.string() + ".alt"); }

Status fetchExe(const Context& ctx, const std::string& address, const fs::path& target, const Progress& progress,
                const UpdateOffer& offer) {
  HttpClient http;
  HttpRequest req;
  req.url = address;
  auto res = http.send(ctx, req);
  if (!res) return fail("Der Download ist nicht erreichbar.");
  if (res->status() != 200) {
    return fail("Der Download ist gerade nicht verfügbar (HTTP " + std::to_string(res->status()) + ").");
  }

  OutFile out;
  // O_NOFOLLOW refuses a symbolic link at the target, O_TRUNC empties a leftover file, and the
  // 0777 mode is reduced by the umask.
  out.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0777);
  if (out.fd < 0) {
    return fail(Error::wrap("In den Ordner von varnix kann nicht geschrieben werden: %w",
                            errnoError("Datei " + target.string() + " anlegen", errno)));
  }
  // Closes and removes the partial file before returning the error. The descriptor is reset so
  // OutFile does not close it a second time.
  const auto failed = [&](Error e) -> Status {
    ::close(out.fd);
    out.fd = -1;
    removeLogged(target);
    return fail(std::move(e));
  };

  Sha256 digest;
  int64_t total = 0;
  int lastPercent = -1;
  std::string pending;
  bool ended = false;
  while (!ended || !pending.empty()) {
    // Reads until a full piece is buffered or the body ends; a read that returns zero bytes marks
    // the end.
    while (!ended && pending.size() < kPiece) {
      auto got = res->read(pending);
      if (!got) return failed(Error("Der Download ist abgebrochen. Versuch es noch einmal."));
      ended = *got == 0;
    }
    const std::string_view piece = std::string_view(pending).substr(0, std::min(pending.size(), kPiece));
    total += static_cast<int64_t>(piece.size());
    // The size is counted before the piece is written, so a body larger than announced stops at
    // the first piece past the limit, and that piece is never written.
    if (total > offer.download) {
      return failed(Error("Die geladene Datei ist größer als angekündigt. Versuch es noch einmal."));
    }
    digest.update(piece);
    for (size_t done = 0; done < piece.size();) {
      const ssize_t n = ::write(out.fd, piece.data() + done, piece.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failed(errnoError("Datei " + target.string() + " schreiben", errno));
      done += static_cast<size_t>(n);
    }
    pending.erase(0, piece.size());
    // Progress is reported only when the whole percent changes. With a download of 300 bytes, 150
    // bytes written gives 50.
    const int percent = static_cast<int>(total * 100 / offer.download);
    if (percent != lastPercent && progress) progress(percent);
    lastPercent = percent;
  }
  // The size must also match exactly, because a shorter body passes the loop. The hex digest is
  // compared without regard to case.
  if (total != offer.download || !equalFold(digest.hex(), offer.sha256)) {
    return failed(Error("Die Prüfsumme der geladenen Datei stimmt nicht. Es wurde nichts geändert."));
  }
  const int fd = out.fd;
  out.fd = -1;
  // The result of close is checked too; if it fails, the file is removed as well.
  if (::close(fd) != 0) {
    removeLogged(target);
    return fail(errnoError("Datei " + target.string() + " schließen", errno));
  }
  return {};
}

void removeLogged(const std::filesystem::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
  if (ec) logLine(LogLevel::Warn, "Datei " + file.string() + " entfernen: " + ec.message());
}

Status swapExe(const fs::path& program) {
  std::error_code ec;
  // Errors from this removal and from copying the rights are ignored; only the two renames decide
  // the result.
  fs::remove(oldPath(program), ec);
  // The new program keeps the rights of the one it replaces.
  fs::permissions(newPath(program), fs::status(program, ec).permissions(), ec);
  fs::rename(program, oldPath(program), ec);
  if (ec) return fail(ec.message());
  fs::rename(newPath(program), program, ec);
  // If the new file cannot take the program's place, the old program is renamed back so the path
  // still holds a program.
  if (ec) {
    std::error_code back;
    fs::rename(oldPath(program), program, back);
    return fail(ec.message());
  }
  return {};
}

void removeOld(const Context& ctx, const fs::path& program) {
  std::error_code gone;
  // symlink_status with is_regular_file means only a plain file is removed, not a link or folder
  // of that name.
  if (fs::is_regular_file(fs::symlink_status(newPath(program), gone))) removeLogged(newPath(program));
  const fs::path old = oldPath(program);
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code ec;
    // This ends once the old file is absent or removed; otherwise it tries again a second later,
    // stopping early if the context ends.
    if (!fs::exists(fs::symlink_status(old, ec)) || fs::remove(old, ec)) return;
    if (ctx.wait(std::chrono::seconds(1))) return;
  }
}

Status probeVersion(const Context& ctx, const fs::path& file, const std::string& version) {
  std::string out;
  ProcessSpec spec;
  spec.program = file.string();
  spec.args = {"--version"};
  spec.output = [&out](std::string_view piece) {
    if (out.size() < 4096) out.append(piece);
  };
  spec.outputWait = std::chrono::milliseconds(500);
  auto end = runToEnd(ctx.withTimeout(kProbeLimit), std::move(spec));
  if (!end) return fail(end.error());
  const std::string said(trimSpace(out));
  // A killed child, as when kProbeLimit runs out, is reported as not answering, whatever it
  // printed.
  if (end->killed) return fail("sie antwortet nicht auf --version");
  if (end->code != 0) {
    return fail("sie endet mit dem Code " + std::to_string(end->code) + (said.empty() ? "" : " (" + std::string(utf8Head(said, 300)) + ")"));
  }
  // The trimmed output must equal the version exactly; the text shown in the message is cut by
  // utf8Head.
  if (said != version) return fail("sie meldet die Version \"" + std::string(utf8Head(said, 100)) + "\" statt " + version);
  return {};
}

Status startDetached(const fs::path& program, const RestartPlan& plan) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // POSIX_SPAWN_SETSID starts the child in a new session of its own.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string path = program.string();
  std::vector<std::string> args = plan.args;
  // argv points into local strings that stay alive until posix_spawn returns. The first entry is
  // the program path and the list ends with nullptr.
  std::vector<char*> argv{path.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new program came over the network; it gets no more than any other child.
  std::vector<std::string> env = childEnvironment(plan.env);
  std::vector<char*> envp = environmentPointers(env);
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno, so err is what gets reported.
  if (err != 0) return fail(errnoError("Programm " + path + " starten", err));
  return {};
}

}  // namespace varnix
