// The GitHub commands of the window: signing in and out through git's
// credential helper, a new repository as upload target, upload and download.
#include <re2/re2.h>

#include "app/app.h"
#include "versions/git_prefs.h"
#include "versions/git_problem.h"
#include "versions/git_repo.h"
#include "versions/github_api.h"
#include "base/trim.h"
#include "common/service_settings.h"
#include "model/http_client.h"

namespace varnix {

namespace {

// Upload and download may run for up to twenty minutes before git is stopped.
constexpr std::chrono::seconds kTransferLimit{1200};
// Passed with filesChanged after a pull that succeeded.
constexpr std::string_view kPulledNote =
    "Der Nutzer hat neuere Versionen von GitHub geholt. Lies Dateien neu, bevor du sie änderst.";

// Accepts 1 to 100 ASCII letters, digits, dots, underscores and hyphens, as long as the name is
// not dots only: "my.repo" passes, while "..", "über" and "a b" fail.
bool validRepoName(std::string_view name) {
  if (name.empty() || name.size() > 100) return false;
  bool onlyDots = true;
  for (char c : name) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
    if (!allowed) return false;
    onlyDots = onlyDots && c == '.';
  }
  return !onlyDots;
}

// A merge waits to be finished or aborted.
bool isMerging(const repo& r) { return !r.line({"rev-parse", "-q", "--verify", "MERGE_HEAD"}).empty(); }

}  // namespace

// Allows only one sign-in at a time: githubStop, set under mu, marks the run and lets GitHubCancel
// end it, and clearStop's destructor resets it and cancels ctx on every return. Each round fills
// credentials from git's helper and checks them with GET /user. A 401 in the first round rejects
// them and tries once more. Working credentials are approved, then the login and id are saved.
Result<std::string> App::GitHubLogin() {
  const Context ctx = Context::background().withCancel();
  {
    std::lock_guard lock(mu);
    // A second call during a running sign-in fails at once instead of starting another.
    if (githubStop) return fail("Die Anmeldung läuft schon. Schau in deinen Browser.");
    githubStop = [ctx] { ctx.cancel(); };
  }
  struct clearStop {
    App& app;
    Context ctx;
    ~clearStop() {
      {
        std::lock_guard lock(app.mu);
        app.githubStop = nullptr;
      }
      ctx.cancel();
    }
  } clear{*this, ctx};

  credentials access;
  std::string login;
  int64_t id = 0;
  for (int round = 1; round <= 2; ++round) {
    auto filled = credential(ctx, "fill", {});
    // Checked before the fill result, so a cancel during the helper's wait reports "Abgebrochen."
    // rather than the helper's own error.
    if (ctx.done()) return fail("Abgebrochen.");
    if (!filled) return fail(filled.error());
    access = *filled;
    auto user = githubCall(ctx, "GET", "/user", access.password, std::nullopt);
    // Only the first round retries; a 401 in the second round falls through to the failure below.
    if (!user && round == 1 && githubStatus(user.error()) == 401) {
      // A stale access: drop it so that the helper asks afresh.
      if (auto dropped = credential(ctx, "reject", access); !dropped) return fail(dropped.error());
      continue;
    }
    if (!user) return fail(user.error());
    login = memberString(*user, "login").value_or("");
    id = memberInt(*user, "id").value_or(0);
    break;
  }
  if (login.empty()) return fail("GitHub hat keinen Namen geliefert.");
  // Approved only after GitHub accepted the credentials, so the helper is never told to keep
  // access that was refused.
  if (auto kept = credential(ctx, "approve", access); !kept) return fail(kept.error());
  auto stored = changeGitPrefs([&](gitPrefs& p) {
    p.login = login;
    p.id = id;
  });
  if (!stored) return fail(stored.error());
  return login;
}

// Copies the stop function under mu and calls it after the lock is released.
void App::GitHubCancel() {
  std::function<void()> stop;
  {
    std::lock_guard lock(mu);
    stop = githubStop;
  }
  if (stop) stop();
}

// Rejects the stored login's credentials with an empty password, then clears login and id; if the
// reject fails, the prefs stay as they were.
Status App::GitHubLogout() {
  const gitPrefs prefs = loadGitPrefs();
  if (!prefs.login.empty()) {
    if (auto dropped = credential(Context::background(), "reject", {prefs.login, ""}); !dropped) {
      return fail(dropped.error());
    }
  }
  return changeGitPrefs([](gitPrefs& p) {
    p.login.clear();
    p.id = 0;
  });
}

// Checks the name, a signed-in login and that no origin is set, all before any request. It then
// creates the repository on GitHub with the helper's credentials and adds it as origin.
Result<GitInfo> App::GitHubCreate(const std::string& sid, const std::string& rawName, bool isPublic) {
  return withRepo(sid, false, [&](const repo& r) -> noteReply {
    const std::string name(trimSpace(rawName));
    if (!validRepoName(name)) {
      return {"", Error("Im Namen gehen nur Buchstaben ohne Umlaute, Zahlen, Punkt, Binde- und Unterstrich.")};
    }
    const gitPrefs prefs = loadGitPrefs();
    if (prefs.login.empty()) return {"", Error("Verbinde zuerst dein GitHub-Konto.")};
    if (!r.line({"config", "--get", "remote.origin.url"}).empty()) {
      return {"", Error("Dieses Projekt ist schon verbunden.")};
    }
    auto access = credential(r.context(), "fill", {prefs.login, ""});
    if (!access) return {"", access.error()};

    auto made = githubCall(r.context(), "POST", "/user/repos", access->password,
                           json{{"name", name}, {"private", !isPublic}});
    if (!made) {
      switch (githubStatus(made.error())) {
        case 401:
          return {"", Error("Deine Anmeldung bei GitHub ist abgelaufen. Verbinde dein Konto neu.")};
        case 422:
          return {"", Error("Das hat GitHub abgelehnt. Wahrscheinlich gibt es in deinem Konto schon ein Repository "
                            "mit diesem Namen.")};
        default:
          return {"", made.error()};
      }
    }
    const std::string fullName = memberString(*made, "full_name").value_or("");
    // Requires "owner/name" before it goes into the address; anything else, an empty full_name
    // included, is refused.
    static const RE2 ownerName(R"([\w.-]+/[\w.-]+)");
    if (!RE2::FullMatch(fullName, ownerName)) return {"", Error("GitHub hat unerwartet geantwortet.")};

    const std::string web = serviceSettings().githubWeb;
    const size_t afterScheme = web.find("://");
    const std::string address = web.substr(0, afterScheme + 3) + prefs.login + "@" + urlHostPort(web) + "/" +
                                fullName + ".git";
    if (auto added = r.git({"remote", "add", "origin", address}); !added) return {"", gitProblem(added.error())};
    return {};
  });
}

Result<GitInfo> App::GitDisconnect(const std::string& sid) {
  return withRepo(sid, false, [](const repo& r) -> noteReply {
    if (auto removed = r.git({"remote", "remove", "origin"}); !removed) return {"", gitProblem(removed.error())};
    return {};
  });
}

// Without confirmed, a secrets search runs first; any hits end the call before the push and are
// returned with the repository info in PushResult. With confirmed, the search is skipped.
Result<PushResult> App::GitPush(const std::string& sid, bool confirmed) {
  std::vector<std::string> found;
  auto info = withRepo(sid, false, [&](const repo& r) -> noteReply {
    if (r.line({"rev-parse", "--verify", "-q", "HEAD"}).empty()) return {"", Error("Speichere zuerst eine Version.")};
    // A detached HEAD has no branch to push.
    if (r.line({"branch", "--show-current"}).empty()) return {"", Error(std::string(kNoBranch))};
    if (!confirmed) {
      auto secrets = r.secrets();
      if (!secrets) return {"", gitProblem(secrets.error())};
      found = std::move(*secrets);
      // Returning an empty reply here counts as success with no note, so nothing is pushed.
      if (!found.empty()) return {};
    }
    // -u records origin as the upstream of the current branch.
    if (auto pushed = r.git({"push", "-u", "origin", "HEAD"}, kTransferLimit); !pushed) {
      return {"", gitProblem(pushed.error())};
    }
    return {};
  });
  if (!info) return fail(info.error());
  return PushResult{std::move(*info), std::move(found)};
}

// Refuses when there are uncommitted changes. It then pulls the current branch from origin by
// merging, with no rebase and no editor, using the repository's identity arguments, and reports
// whether HEAD moved.
Result<GitInfo> App::GitPull(const std::string& sid) {
  bool pulled = false;
  auto info = withRepo(sid, true, [&](const repo& r) -> noteReply {
    auto files = r.status();
    if (!files) return {"", gitProblem(files.error())};
    if (!files->empty()) return {"", Error("Speichere zuerst deine Änderungen als Version, dann geht nichts verloren.")};
    const std::string branch = r.line({"branch", "--show-current"});
    if (branch.empty()) return {"", Error(std::string(kNoBranch))};
    const std::string before = r.line({"rev-parse", "HEAD"});
    // Recorded before the pull, so that below only a merge this pull started is aborted.
    const bool merging = isMerging(r);

    std::vector<std::string> args = r.identity();
    for (const char* a : {"pull", "--no-rebase", "--no-edit", "origin"}) args.push_back(a);
    args.push_back(branch);
    auto done = r.git(args, kTransferLimit);
    if (!done) {
      const std::string& why = done.error().text();
      // Judged by the repository: git's text may be cut before its conflict lines.
      if (!merging && isMerging(r)) {
        // Aborting the merge this pull started returns the working tree to its state before the
        // pull.
        if (auto aborted = r.git({"merge", "--abort"}); !aborted) return {"", gitProblem(aborted.error())};
        return {"", Error("Hier und auf GitHub wurden dieselben Stellen geändert. Es wurde nichts verändert. Bitte die "
                          "KI im Chat: „Hol die Änderungen von GitHub und löse die Konflikte.“")};
      }
      if (why.find("couldn't find remote ref") != std::string::npos) return {"", Error("Dort liegt noch nichts.")};
      return {"", gitProblem(done.error())};
    }
    pulled = true;
    // A pull that brought nothing leaves HEAD at the same hash as before.
    const bool same = r.line({"rev-parse", "HEAD"}) == before;
    return {same ? "Du hast schon den neuesten Stand." : "Die neuen Versionen sind da.", std::nullopt};
  });
  // Runs outside withRepo, and only when git pull succeeded, even if nothing new arrived.
  if (pulled) filesChanged(sid, kPulledNote);
  return info;
}

}  // namespace varnix
