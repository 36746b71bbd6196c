// Updates of varnix itself: the offer, the checked download, the swap and the restart.
#include <unistd.h>

#include <algorithm>

#include "app/account.h"
#include "app/app.h"
#include "app/update_files.h"
#include "base/log.h"
#include "base/version.h"
#include "common/service_settings.h"
#include "model/home_call.h"

namespace varnix {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kLargestUpdate = 209715200;
constexpr auto kInstallLimit = std::chrono::seconds(900);

std::string homeBase() {
  std::string home = serviceSettings().homeURL;
  while (home.ends_with('/')) home.pop_back();
  return home;
}

// The offer when it is newer and plausible; an empty offer otherwise.
Result<UpdateOffer> findUpdate(const Context& ctx) {
  auto answer = homeCall(ctx, "GET", homeBase() + "/konto/api/info", "");
  if (!answer) return fail(answer.error());
  UpdateOffer offer;
  if (!answer->is_object()) return offer;
  const json& a = *answer;
  const auto text = [&](const char* key) {
    return a.contains(key) && a[key].is_string() ? a[key].get<std::string>() : std::string();
  };
  offer.version = text("version");
  offer.download = a.contains("download") && a["download"].is_number_integer() ? a["download"].get<int64_t>() : 0;
  offer.sha256 = text("sha256");
  offer.datei = text("datei");
  if (!newer(offer.version, kVersion) || offer.download < 1 || offer.download > kLargestUpdate ||
      offer.sha256.size() != 64) {
    return UpdateOffer{};
  }
  return offer;
}

// The offer's own address first where it may be used, else the home service's download.
Status loadUpdate(const Context& ctx, const fs::path& target, const Progress& progress, const UpdateOffer& offer) {
  const std::string home = homeBase();
  const bool own = offer.datei.starts_with("https://") || (!offer.datei.empty() && !home.starts_with("https://"));
  if (own) {
    if (fetchExe(ctx, offer.datei, target, progress, offer)) return {};
    if (ctx.done()) return fail(*ctx.err());
  }
  return fetchExe(ctx, home + "/download/varnix", target, progress, offer);
}

// A program the package manager installed lies where the user may not write.
bool writableBeside(const fs::path& program) {
  return ::access(program.parent_path().c_str(), W_OK) == 0 && ::access(program.c_str(), W_OK) == 0;
}

}  // namespace

Result<UpdateInfo> App::CheckUpdate(bool force) {
  if (!force) {
    std::lock_guard lock(mu);
    const bool account = std::any_of(cfg.Profiles.begin(), cfg.Profiles.end(), [](const Profile& p) { return p.Account; });
    if (!account) return UpdateInfo{};
  }
  auto offer = findUpdate(Context());
  if (!offer) return fail(offer.error());
  if (offer->version.empty()) return UpdateInfo{};
  return UpdateInfo{offer->version, (offer->download + 999999) / 1000000};
}

Status App::InstallUpdate() {
  auto program = programPath();
  if (!program) return fail(program.error());
  return installUpdate(*program);
}

Status App::installUpdate(const fs::path& program) {
  {
    std::lock_guard lock(mu);
    if (updating) return fail(std::string(kUpdatingText));
    for (const auto& [id, l] : open) {
      if (l->cancel) return fail(std::string(kBusyText));
    }
    updating = true;
  }
  auto attempt = [&]() -> Status {
    if (!writableBeside(program)) {
      return fail("varnix liegt in einem Ordner, in den du nicht schreiben darfst. Aktualisiere varnix über die "
                  "Paketverwaltung deines Systems.");
    }
    const Context ctx = Context().withTimeout(kInstallLimit);
    auto offer = findUpdate(ctx);
    if (!offer) return fail(offer.error());
    if (offer->version.empty()) return fail("Es gibt gerade keine neuere Version.");
    const auto progress = [this](int percent) { emit("update", {{"percent", percent}}); };
    if (auto loaded = loadUpdate(ctx, newPath(program), progress, *offer); !loaded) return loaded;
    if (auto swapped = swapExe(program); !swapped) {
      removeLogged(newPath(program));
      return fail(Error::wrap("Die alte Datei lässt sich nicht ersetzen: %w. Lade die neue Version auf der Website.",
                              swapped.error()));
    }
    if (auto started = startDetached(program); !started) {
      removeLogged(program);
      std::error_code ec;
      fs::rename(oldPath(program), program, ec);
      if (ec) logLine(LogLevel::Error, "Alte Version zurücklegen: " + ec.message());
      return fail(Error::wrap("Die neue Version startet nicht, die alte bleibt: %w", started.error()));
    }
    return {};
  };
  if (auto done = attempt(); !done) {
    std::lock_guard lock(mu);
    updating = false;
    return done;
  }
  if (auto shell = shell_.load()) shell->Quit();
  return {};
}

}  // namespace varnix
