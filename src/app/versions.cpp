// The versions commands of the window and the automatic version after a task.
#include <fmt/format.h>

#include <algorithm>

#include "agent/agent.h"
#include "app/app.h"
#include "base/english.h"
#include "app/events.h"
#include "versions/git_prefs.h"
#include "versions/git_repo.h"
#include "versions/same_folder.h"
#include "base/log.h"
#include "base/trim.h"
#include "base/utf8.h"

namespace varnix {

namespace {

// Passed to firstLine as the length limit for the task title in an automatic version's message.
constexpr size_t kAutoTitleLimit = 70;

// Set as the agent's note by GitRestore, so that the next turn knows the files on disk may differ
// from what it read.
constexpr std::string_view kRestoredNote =
    "Der Nutzer hat das Projekt auf eine frühere Version zurückgeholt. Lies Dateien neu, bevor du sie änderst.";

// The work for a plain query: no change, no note and no error, so withRepo only reads the
// repository info.
noteReply noWork(const repo&) { return {}; }

}  // namespace

// Fails for unknown sessions, chat sessions and sessions without a folder. With `busy` it also
// refuses while any non-chat session with a `cancel` set works in the same folder, the asking
// session included. Otherwise it records the folder in `changing`, and the caller then owes
// exactly one changeDone.
Result<std::string> App::repoOf(const std::string& sid, bool busy) {
  std::lock_guard lock(mu);
  auto it = open.find(sid);
  if (it == open.end()) return fail(std::string(kNotLiveText));
  const Session& sess = it->second->sess;
  if (sess.Chat || sess.Folder.empty()) return fail("Versionen gibt es nur in der Schmiede.");
  if (busy) {
    for (const auto& [id, other] : open) {
      if (other->cancel && !other->sess.Chat && sameFolder(other->sess.Folder, sess.Folder)) {
        return fail("Die KI arbeitet gerade in diesem Ordner. Warte, bis sie fertig ist, oder stopp sie.");
      }
    }
    // Marked under the same lock as the test, so that no turn starts in between.
    changing.push_back(sess.Folder);
  }
  return sess.Folder;
}

// Removes only the first matching entry, so two marks of one folder need two calls; an unknown
// folder is ignored.
void App::changeDone(const std::string& folder) {
  std::lock_guard lock(mu);
  auto it = std::find_if(changing.begin(), changing.end(), [&](const std::string& f) { return sameFolder(f, folder); });
  if (it != changing.end()) changing.erase(it);
}

// Takes no lock itself; `changing` is otherwise read and written under `mu`.
bool App::changingLocked(const std::string& folder) const {
  return std::any_of(changing.begin(), changing.end(), [&](const std::string& f) { return sameFolder(f, folder); });
}

// The steps run in a fixed order: resolve and perhaps mark the folder, take the folder's versions
// lock, run `work`, then read the fresh info. The guard declared before the lock is destroyed
// after it, so the busy mark is dropped on every return path, errors included.
Result<GitInfo> App::withRepo(const std::string& sid, bool busy, const std::function<noteReply(const repo&)>& work) {
  auto folder = repoOf(sid, busy);
  if (!folder) return fail(folder.error());
  struct endChange {
    App& app;
    // Refers to the string inside `folder`, which outlives the guard.
    const std::string& folder;
    bool marked;
    ~endChange() {
      if (marked) app.changeDone(folder);
    }
  } unmark{*this, *folder, busy};
  // autoSave takes the same per-folder lock, so manual and automatic saves never overlap in one
  // repository.
  auto held = versionsLocks.take(life_, *folder);
  if (!held) return fail(held.error());
  const repo r(life_, *folder);
  // An error from `work` returns before the info is read; a note from it travels back in the info.
  noteReply done = work(r);
  if (done.error) return fail(*done.error);
  infoReply fresh = r.info();
  fresh.info.Note = done.note;
  if (fresh.error) return fail(*fresh.error);
  return fresh.info;
}

// Does nothing once the session is closed. The event is emitted after `mu` is released.
void App::filesChanged(const std::string& sid, std::string_view note) {
  {
    std::lock_guard lock(mu);
    auto it = open.find(sid);
    if (it == open.end()) return;
    it->second->agent->setNote(note);
  }
  emit("file", textEvent(sid, ""));
}

// Read only: the folder is not marked, so it works while a turn runs.
Result<GitInfo> App::Git(const std::string& sid) { return withRepo(sid, false, noWork); }

Result<GitInfo> App::GitSetup(const std::string& sid) {
  return withRepo(sid, true, [](const repo& r) { return r.setup(); });
}

// Returns the folder to run hooks from only after a Yes. Otherwise it returns empty, which means
// saving without hooks: when there are no hooks, no shell, a failed dialog or a No. The names
// {"pre-commit", "commit-msg"} are shown as "pre-commit, commit-msg".
std::string App::allowedHooks(const repoHooks& found) {
  if (found.names.empty()) return {};
  auto shell = shell_.load();
  if (!shell) return {};
  std::string names;
  for (const std::string& name : found.names) names += (names.empty() ? "" : ", ") + name;
  auto yes = shell->AskYesNo(
      std::string(inLanguage("Programme des Projekts ausführen?", "Run the project's programs?")),
      fmt::format(fmt::runtime(inLanguage(
                      "Dieses Projekt bringt Git-Hooks mit, die beim Speichern einer Version laufen: {}. Das sind "
                      "Programme aus dem Projektordner; sie können auf deinem PC alles tun, was du auch kannst.\n\n"
                      "Lass sie nur laufen, wenn du dem Projekt vertraust. Mit „Nein“ wird die Version ohne sie "
                      "gespeichert.",
                      "This project brings git hooks that run when a version is saved: {}. They are programs from the "
                      "project folder; they can do anything on your PC that you can do.\n\nOnly let them run if you "
                      "trust the project. With “No” the version is saved without them.")),
                  names));
  if (!yes) {
    logError(LogLevel::Warn, "Nach den Git-Hooks fragen", yes.error());
    return {};
  }
  return *yes ? found.folder : std::string();
}

Result<GitInfo> App::GitSave(const std::string& sid, const std::string& text) {
  // Only the folder: withRepo marks it busy for the work itself.
  auto folder = repoOf(sid, false);
  if (!folder) return fail(folder.error());
  // Asked before the versions lock: no lock waits on the user.
  const std::string hooks = allowedHooks(repo(Context::background(), *folder).hooks());
  // `text` and `hooks` are captured by reference; the lambda runs only inside this call.
  return withRepo(sid, true, [&](const repo& r) { return r.save(text, hooks); });
}

// Takes neither the versions lock nor the busy mark.
Result<std::string> App::GitShow(const std::string& sid, const std::string& hash) {
  auto folder = repoOf(sid, false);
  if (!folder) return fail(folder.error());
  return repo(life_, *folder).show(hash);
}

Result<GitInfo> App::GitRestore(const std::string& sid, const std::string& hash) {
  bool ran = false;
  // `ran` is set only once every check and the lock have passed.
  auto info = withRepo(sid, true, [&](const repo& r) {
    ran = true;
    return r.restore(hash);
  });
  // The note is set whenever a restore was attempted, even one that returned an error.
  if (ran) filesChanged(sid, kRestoredNote);
  return info;
}

Result<GitInfo> App::GitAuto(const std::string& sid, bool on) {
  // Only the settings change, so the folder is not marked busy.
  return withRepo(sid, false, [on](const repo& r) -> noteReply {
    auto changed = changeGitPrefs([&](gitPrefs& p) {
      // Removing every spelling of the folder first keeps at most one entry, whether turning it on
      // or off.
      std::erase_if(p.autoFolders, [&](const std::string& f) { return sameFolder(f, r.folder()); });
      if (on) p.autoFolders.push_back(r.folder());
    });
    if (!changed) return {"", changed.error()};
    return {};
  });
}

// Returns true for a saved version, and false when the folder has automatic versions off or
// nothing changed; any other failure is an error. It does not check or mark `changing`.
Result<bool> App::autoSave(const Context& ctx, const std::string& folder, const std::string& task) {
  const gitPrefs prefs = loadGitPrefs();
  if (std::none_of(prefs.autoFolders.begin(), prefs.autoFolders.end(),
                   [&](const std::string& f) { return sameFolder(f, folder); })) {
    return false;
  }
  auto held = versionsLocks.take(ctx, folder);
  if (!held) return fail(held.error());
  const std::string title = firstLine(trimSpace(task), kAutoTitleLimit);
  // An empty title leaves just the word for task; the title "Fix login" gives "AI: Fix login" in
  // English.
  const std::string message =
      title.empty() ? std::string(inLanguage("Auftrag", "task"))
                    : std::string(inLanguage("KI: ", "AI: ")) + title;
  // The empty hooks folder saves without running the project's hooks.
  noteReply saved = repo(ctx, folder).save(message, "");
  if (!saved.error) return true;
  if (nothingChanged(*saved.error)) return false;
  return fail(*saved.error);
}

void App::versionAfterTurn(const std::string& sid, const std::string& folder, const std::string& task) {
  // Not cancelled by the stop that may have ended the turn, only by the backend's end.
  auto saved = autoSave(life_, folder, task);
  // An automatic version that is off or found nothing to save stays silent.
  if (!saved) emit("notice", textEvent(sid, "Die Version wurde nicht gespeichert: " + saved.error().text()));
  else if (*saved) emit("notice", textEvent(sid, "Als Version gespeichert."));
}

}  // namespace varnix
