// Updates of varnix itself: the offer for this system, the checked download,
// the install fitting how varnix was installed, and the restart.
#include <unistd.h>

#include <algorithm>

#include "account/account.h"
#include "app/app.h"
#include "account/update_files.h"
#include "account/update_offer.h"
#include "account/update_package.h"
#include "base/log.h"
#include "common/service_settings.h"

namespace varnix {

namespace fs = std::filesystem;

namespace {

// The whole install, including lookup and download, must finish within 900 seconds.
constexpr auto kInstallLimit = std::chrono::seconds(900);

std::string homeBase() {
  std::string home = serviceSettings().homeURL;
  while (home.ends_with('/')) home.pop_back();
  return home;
}

// The program in its folder: checked download beside it, a run of the new
// file, then the swap; the old program stays on every failure.
Status swapInFolder(const Context& ctx, const fs::path& program, const Progress& progress, const UpdateOffer& offer) {
  if (auto loaded = fetchExe(ctx, offer.datei, newPath(program), progress, offer); !loaded) return loaded;
  std::error_code ec;
  // The new file gets the current program's permissions; failures are only recorded in ec and
  // ignored.
  fs::permissions(newPath(program), fs::status(program, ec).permissions(), ec);
  if (auto runs = probeVersion(ctx, newPath(program), offer.version); !runs) {
    // A new file that does not run is deleted before the error is returned.
    removeLogged(newPath(program));
    return fail(Error::wrap("Die neue Version startet nicht, die alte bleibt: %w", runs.error()));
  }
  if (auto swapped = swapExe(program); !swapped) {
    removeLogged(newPath(program));
    return fail(Error::wrap("Die alte Datei lässt sich nicht ersetzen: %w. Lade die neue Version auf der Website.",
                            swapped.error()));
  }
  return {};
}

// Deletes the new program and renames the old one back; a failed rename is only logged.
void putBack(const fs::path& program) {
  removeLogged(program);
  std::error_code ec;
  fs::rename(oldPath(program), program, ec);
  if (ec) logLine(LogLevel::Error, "Alte Version zurücklegen: " + ec.message());
}

}  // namespace

void App::setRestart(RestartPlan plan) {
  std::lock_guard lock(mu);
  restart = std::move(plan);
}

Result<Installation> App::installation() {
  {
    std::lock_guard lock(mu);
    // The result is cached. Two concurrent first callers may both look it up, and the first one
    // stored wins.
    if (installed) return *installed;
  }
  auto program = programPath();
  if (!program) return fail(program.error());
  // Asking the package manager takes a moment; done outside the lock, the first answer kept.
  Installation found = findInstallation(life_, *program);
  std::lock_guard lock(mu);
  if (!installed) installed = found;
  return *installed;
}

Result<UpdateInfo> App::CheckUpdate(bool force) {
  auto install = installation();
  if (!install) return fail(install.error());
  return checkUpdate(force, *install);
}

Result<UpdateInfo> App::checkUpdate(bool force, const Installation& install) {
  const std::string manual = manualAdvice(install);
  if (!force) {
    // Nothing to install here: no offer at every start, only when asked.
    if (!manual.empty()) return UpdateInfo{};
    std::lock_guard lock(mu);
    const bool account = std::any_of(cfg.Profiles.begin(), cfg.Profiles.end(), [](const Profile& p) { return p.Account; });
    if (!account) return UpdateInfo{};
  }
  auto offer = findUpdate(Context(), homeBase(), install.kind);
  if (!offer) return fail(offer.error());
  if (offer->version.empty()) return UpdateInfo{};
  // The download size is divided by 1000000, rounding up: 2500000 gives 3, 1 gives 1, 0 gives 0.
  return UpdateInfo{offer->version, (offer->download + 999999) / 1000000, manual};
}

Status App::InstallUpdate() {
  auto install = installation();
  if (!install) return fail(install.error());
  return installUpdate(*install);
}

Status App::installUpdate(const Installation& install) {
  RestartPlan plan;
  {
    std::lock_guard lock(mu);
    // The updating flag is set under the same lock that checks for running turns, so no turn can
    // start between the check and the install.
    if (updating) return fail(std::string(kUpdatingText));
    for (const auto& [id, l] : open) {
      if (l->cancel) return fail(std::string(kBusyText));
    }
    updating = true;
    plan = restart;
  }
  const fs::path& program = install.program;
  auto attempt = [&]() -> Status {
    if (const std::string manual = manualAdvice(install); !manual.empty()) return fail(manual);
    const Context ctx = life_.withTimeout(kInstallLimit);
    auto offer = findUpdate(ctx, homeBase(), install.kind);
    if (!offer) return fail(offer.error());
    if (offer->version.empty()) return fail("Es gibt gerade keine neuere Version.");
    const auto progress = [this](int percent) { emit("update", {{"percent", percent}}); };
    if (install.kind == InstallKind::Package) {
      auto folder = packageFolder();
      if (!folder) return fail(folder.error());
      // The last argument tells installPackage whether the process runs as root.
      if (auto done = installPackage(ctx, *folder, progress, *offer, ::geteuid() == 0); !done) return done;
      // The package manager's file is the program now; it must be the offered one and run.
      if (auto runs = probeVersion(ctx, program, offer->version); !runs) {
        return fail(Error::wrap("Die Paketverwaltung hat die neue Version installiert, aber sie startet nicht: %w",
                                runs.error()));
      }
      if (auto started = startDetached(program, plan); !started) {
        return fail(Error::wrap("Die neue Version ist installiert, startet aber nicht: %w. Starte varnix neu.",
                                started.error()));
      }
      return {};
    }
    if (auto swapped = swapInFolder(ctx, program, progress, *offer); !swapped) return swapped;
    if (auto started = startDetached(program, plan); !started) {
      // The new program was already swapped in, so failing to start it puts the old one back.
      putBack(program);
      return fail(Error::wrap("Die neue Version startet nicht, die alte bleibt: %w", started.error()));
    }
    return {};
  };
  // On failure the flag is cleared and sessions can be used again; on success it stays set until
  // the shell quits.
  if (auto done = attempt(); !done) {
    std::lock_guard lock(mu);
    updating = false;
    return done;
  }
  // With no shell attached, the process is not told to quit here.
  if (auto shell = shell_.load()) shell->Quit();
  return {};
}

}  // namespace varnix
