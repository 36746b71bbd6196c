// The hosted account: signing in through the browser, the credit, signing out.
#include "account/account.h"

#include <algorithm>

#include "app/app.h"
#include "account/sign_in.h"
#include "base/log.h"
#include "common/service_settings.h"
#include "model/home_call.h"

namespace varnix {

namespace {

// A browser sign-in is given up after ten minutes. The waiting task then reports the timeout to
// the window.
constexpr auto kConnectLimit = std::chrono::seconds(600);
// Account marks the credit as low when the service's "verfuegbar" number is below this. A missing
// number counts as 0, so it counts as low.
constexpr int64_t kLowCredit = 500000;

std::string homeBase() {
  std::string home = serviceSettings().homeURL;
  while (home.ends_with('/')) home.pop_back();
  return home;
}

}  // namespace

// Only one sign-in runs at a time. The previous canceller is swapped out under the lock and called
// after the lock is released. Then a listener is started, its result is awaited on a task, and the
// browser is opened last.
Status App::ConnectAccount(bool fresh) {
  Context ctx = Context().withTimeout(kConnectLimit);
  std::function<void()> earlier;
  {
    std::lock_guard lock(mu);
    earlier = std::move(connecting);
    // CancelConnect, a later ConnectAccount or shutdown ends this attempt through this canceller.
    connecting = [ctx] { ctx.cancel(); };
  }
  if (earlier) earlier();
  const std::string home = homeBase();
  if (auto valid = checkHome(home); !valid) {
    ctx.cancel();
    return valid;
  }
  auto signIn = startConnect(ctx, home);
  if (!signIn) {
    ctx.cancel();
    return fail(signIn.error());
  }
  // With `fresh`, a fragment is added to the sign-in address.
  const std::string address = signIn->address + (fresh ? "#neu" : "");

  auto started = tasks_.run([this, ctx, signIn = std::move(*signIn)]() mutable {
    auto result = signIn.results->receive(ctx);
    ctx.cancel();
    // The listener's end is waited for here, not on a window thread.
    signIn.listener.reset();
    if (!result) {
      // Only the timeout is reported. Any other receive failure, such as being cancelled by a
      // newer sign-in, ends without an event.
      if (result.error().is(ErrorKind::DeadlineExceeded)) {
        emit("account", {{"error", "Die Zeit zum Verbinden ist abgelaufen. Versuch es noch einmal."}});
      }
      return;
    }
    if (result->err) {
      emit("account", {{"error", result->err->text()}});
      return;
    }
    if (auto stored = useAccount(result->profile); !stored) {
      emit("account", {{"error", stored.error().text()}});
      return;
    }
    if (auto shell = shell_.load()) shell->ShowWindow();
    // An empty error tells the window that the sign-in succeeded.
    emit("account", {{"error", ""}});
  });
  if (!started) {
    ctx.cancel();
    return started;
  }
  // A newer sign-in or the shut-down came first: this page would lead to a listener already gone.
  if (ctx.done()) return {};
  browse(address);
  return {};
}

void App::CancelConnect() {
  std::function<void()> cancel;
  {
    std::lock_guard lock(mu);
    cancel = std::move(connecting);
    connecting = nullptr;
  }
  if (cancel) cancel();
}

// Overwrites an existing account profile first. If there is none, it overwrites the last profile
// still equal to the built-in one. If there is none of those either, it appends a new profile with
// a free name. The stored profile takes over the target's name and becomes the active one.
Status App::useAccount(Profile profile) {
  profile.Account = true;
  profile.BaseURL.clear();
  Config next = GetSettings();
  auto target = std::find_if(next.Profiles.begin(), next.Profiles.end(), [](const Profile& p) { return p.Account; });
  if (target == next.Profiles.end()) {
    auto untouched = std::find(next.Profiles.rbegin(), next.Profiles.rend(), builtinProfile());
    // The reverse iterator's base points one past the match, so std::prev lands on the matching
    // profile itself.
    if (untouched != next.Profiles.rend()) target = std::prev(untouched.base());
  }
  if (target == next.Profiles.end()) {
    std::string name = "varnix-Konto";
    // The number counts up until no profile has the name: "varnix-Konto", then "varnix-Konto 2",
    // "varnix-Konto 3".
    for (int n = 2; std::any_of(next.Profiles.begin(), next.Profiles.end(), [&](const Profile& p) { return p.Name == name; });
         ++n) {
      name = "varnix-Konto " + std::to_string(n);
    }
    Profile added;
    added.Name = name;
    next.Profiles.push_back(std::move(added));
    target = std::prev(next.Profiles.end());
  }
  profile.Name = target->Name;
  *target = profile;
  next.Active = profile.Name;
  return SaveSettings(std::move(next));
}

// Returns empty info unless the profile is an account with a key whose BaseURL is exactly home
// plus "/v1". After that, In stays true even when the credit request fails.
AccountInfo App::Account(const std::string& name) {
  Profile profile;
  {
    std::lock_guard lock(mu);
    profile = cfg.profile(name);
  }
  const std::string home = homeBase();
  if (!profile.Account || profile.APIKey.empty() || profile.BaseURL != home + "/v1") return {};
  AccountInfo info;
  info.In = true;
  auto answer = homeCall(Context(), "GET", home + "/v1/guthaben", profile.APIKey);
  if (!answer || !answer->is_object()) return info;
  const json& a = *answer;
  const auto text = [&](const char* key) {
    return a.contains(key) && a[key].is_string() ? a[key].get<std::string>() : std::string();
  };
  const auto number = [&](const char* key) -> int64_t {
    return a.contains(key) && a[key].is_number_integer() ? a[key].get<int64_t>() : 0;
  };
  // The limits the service reports are taken over before the fields are read out.
  adopt(profile.APIKey, number("kontext"), number("antwort"));
  info.Name = text("name");
  info.Title = text("titel");
  info.Credit = text("anzeige");
  info.Low = number("verfuegbar") < kLowCredit;
  return info;
}

// Ignores an answer limit that is zero, negative or not below the context; for example, context
// 8000 with answer 8000 is ignored. The copy replaces cfg only after it was saved. Idle sessions
// are then refreshed so their clients get the new limits.
void App::adopt(const std::string& key, int64_t context, int64_t answer) {
  if (answer <= 0 || answer >= context) return;
  std::lock_guard lock(mu);
  Config next = cfg;
  bool changed = false;
  for (Profile& p : next.Profiles) {
    if (!p.Account || p.APIKey != key || (p.ContextTokens == context && p.MaxTokens == answer)) continue;
    p.ContextTokens = context;
    p.MaxTokens = answer;
    changed = true;
  }
  if (!changed) return;
  if (auto saved = saveConfig(next); !saved) {
    logError(LogLevel::Warn, "Die neuen Grenzen des Kontos speichern", saved.error());
    return;
  }
  cfg = std::move(next);
  refreshIdle([](const live&) { return true; });
}

// Refuses while any turn runs. The distinct keys are collected under the lock, and the service is
// called without it.
Result<std::string> App::Logout() {
  std::vector<std::string> keys;
  {
    std::lock_guard lock(mu);
    for (const auto& [id, l] : open) {
      if (l->cancel) return fail(std::string(kBusyText));
    }
    for (const Profile& p : cfg.Profiles) {
      if (p.Account && !p.APIKey.empty() && std::find(keys.begin(), keys.end(), p.APIKey) == keys.end()) {
        keys.push_back(p.APIKey);
      }
    }
  }
  std::string note;
  for (const std::string& key : keys) {
    auto gone = homeCall(Context(), "DELETE", homeBase() + "/v1/verbinden", key);
    const HomeError* refused = gone ? nullptr : gone.error().payload<HomeError>();
    // A 401 means the service no longer knows the key. Any other failure only leaves the note, and
    // the key is still forgotten here.
    if (!gone && (refused == nullptr || refused->status != 401)) {
      note = "Auf diesem PC bist du abgemeldet. Der Dienst hat das aber nicht mitbekommen. Trenn das Gerät auf der "
             "Website unter „Mein Konto“.";
    }
    // If forgetting fails, the function returns early and any later keys stay stored.
    if (auto forgotten = forget(key); !forgotten) return fail(forgotten.error());
  }
  return note;
}

Status App::OpenAccount() {
  const std::string home = homeBase();
  if (auto valid = checkHome(home); !valid) return valid;
  browse(homePage(home, "/konto"));
  return {};
}

void App::browse(const std::string& address) {
  if (auto shell = shell_.load()) shell->OpenInBrowser(address);
}

}  // namespace varnix
