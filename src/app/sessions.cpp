// Opening, switching, listing, renaming, deleting and exporting sessions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "agent/agent.h"
#include "app/app.h"
#include "base/english.h"
#include "base/log.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "store/session_transcript.h"
#include "tools/background/background.h"
#include "tools/toolbox.h"

namespace varnix {

namespace {

constexpr size_t kTitleLimit = 100;

// Written for the user to keep and share: readable by all, writable by the owner.
Status writeExport(const std::string& path, const std::string& text) {
  // O_TRUNC overwrites the file the user chose; 0644 is applied again with fchmod against the
  // umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errnoError("Chat speichern", errno));
  int error = ::fchmod(fd, 0644) == 0 ? 0 : errno;
  for (size_t done = 0; error == 0 && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    else done += static_cast<size_t>(n);
  }
  // An error from close is reported only if the writes succeeded.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return fail(errnoError("Chat speichern", error));
  return {};
}

}  // namespace

StateReply App::PickFolder() {
  std::string folder;
  if (auto shell = shell_.load()) {
    auto chosen = shell->ChooseFolder(std::string(inLanguage("Projektordner wählen", "Choose a project folder")), "");
    // The chooser's error comes back with the unchanged current state.
    if (!chosen) {
      std::lock_guard lock(mu);
      return {currentState(), chosen.error()};
    }
    folder = *chosen;
  }
  std::lock_guard lock(mu);
  // No shell, or no folder chosen, leaves everything as it was, without an error.
  if (folder.empty()) return {currentState(), std::nullopt};
  Session session = newSession(folder);
  session.Think = cfg.Think;
  return activate(std::move(session));
}

StateReply App::NewChat() {
  std::lock_guard lock(mu);
  Session session = newSession("");
  session.Chat = true;
  session.Think = cfg.Think;
  return activate(std::move(session));
}

State App::Home() {
  std::lock_guard lock(mu);
  // With no current session, the state shows the home view.
  current.clear();
  return state(nullptr);
}

StateReply App::NewSession(const std::string& sid) {
  std::lock_guard lock(mu);
  auto it = open.find(sid);
  if (it == open.end()) return {state(nullptr), Error(std::string(kNotLiveText))};
  const Session& from = it->second->sess;
  // The new session takes its folder, kind, profile, model and thinking level from the given one.
  Session session = newSession(from.Folder);
  session.Chat = from.Chat;
  session.Profile = from.Profile;
  session.Model = from.Model;
  session.Think = from.Think;
  return activate(std::move(session));
}

StateReply App::OpenSession(const std::string& sid) {
  {
    std::lock_guard lock(mu);
    // An already open session is only shown, not loaded again.
    if (open.contains(sid)) return show(sid);
  }
  // The file is read without the lock; a second opener racing us finds it live.
  auto loaded = loadSession(sid);
  std::lock_guard lock(mu);
  if (!loaded) return {currentState(), loaded.error()};
  // Checked again, since another caller may have opened it while the file was read.
  if (open.contains(sid)) return show(sid);
  return activate(std::move(*loaded));
}

std::vector<SessionInfo> App::ListSessions(const std::string& query) {
  std::vector<SessionInfo> list = listSessions(query);
  // Projects are loaded once for the whole list, so each session's lookup is only a find.
  const projectIndex projects(loadProjects());
  for (SessionInfo& info : list) {
    if (info.Chat || info.Folder.empty()) continue;
    const projectEntry* e = projects.find(info.Folder);
    info.Project = e != nullptr ? e->title() : folderTitle(info.Folder);
    info.Pinned = e != nullptr && e->Pinned;
    info.Archived = e != nullptr && e->Archived;
  }
  std::lock_guard lock(mu);
  markLive(list);
  return list;
}

void App::markLive(std::vector<SessionInfo>& list) {
  std::set<std::string> waiting;
  // Sessions waiting on a pending event are collected first, so each lookup below is a set lookup.
  for (const auto& [id, p] : pending) waiting.insert(p.event.SID);
  for (SessionInfo& info : list) {
    if (auto it = open.find(info.ID); it != open.end()) {
      // Busy means a turn is running, that is, cancel is set.
      info.Busy = static_cast<bool>(it->second->cancel);
      // The file may still wait for its write.
      info.Title = it->second->sess.Title;
    }
    info.Waiting = waiting.contains(info.ID);
  }
}

Status App::RenameSession(const std::string& sid, const std::string& name) {
  const std::string title = firstLine(trimSpace(name), kTitleLimit);
  if (title.empty()) return fail("Der Name darf nicht leer sein.");
  {
    std::lock_guard lock(mu);
    // A live session is renamed in memory and written through store. Any other session is loaded,
    // changed and saved below.
    if (auto it = open.find(sid); it != open.end()) {
      it->second->sess.Title = title;
      store(*it->second);
      return {};
    }
  }
  auto loaded = loadSession(sid);
  if (!loaded) return fail(loaded.error());
  loaded->Title = title;
  return saveSession(*loaded);
}

StateReply App::DeleteSession(const std::string& sid) {
  std::shared_ptr<live> was;
  {
    std::lock_guard lock(mu);
    if (auto it = open.find(sid); it != open.end()) {
      // A session in the middle of a turn cannot be deleted.
      if (it->second->cancel) return {currentState(), Error(std::string(kBusyText))};
      was = it->second;
      // Removed from open under the lock, so no caller finds it while it is shut down below.
      open.erase(it);
    }
  }
  if (was) {
    // A write still running would bring the files back after the delete.
    was->saver->close();
    was->tools->Checkpoints->close();
    was->tools->Bg->stopAll();
    std::unique_ptr<ProjectServer> preview;
    {
      std::lock_guard lock(mu);
      // The server is moved out under the lock and destroyed at the end of this block, after the
      // lock is released.
      preview = std::move(was->preview);
    }
  }

  std::lock_guard lock(mu);
  if (was && current == sid) {
    // Deleting the current session replaces it with a fresh one of the same folder and kind.
    Session fresh = newSession(was->sess.Folder);
    fresh.Chat = was->sess.Chat;
    current.clear();
    if (auto made = activate(std::move(fresh)); made.error) {
      logError(LogLevel::Warn, "Neue Sitzung nach dem Löschen", *made.error);
    }
  }
  auto deleted = deleteSession(sid);
  std::optional<Error> problem;
  // NotFound is ignored for a live session, whose file may never have been written. Any other
  // failure is reported.
  if (!deleted && !(was && deleted.error().is(ErrorKind::NotFound))) problem = deleted.error();
  return {currentState(), problem};
}

Result<std::string> App::ExportSession(const std::string& sid) {
  // Checked before the dialog, so no file is chosen for a session that is not open.
  if (auto l = locked(sid); !l) return fail(l.error());
  std::string path;
  if (auto shell = shell_.load()) {
    auto chosen = shell->ChooseSaveFile(std::string(inLanguage("Chat speichern", "Save chat")), "chat.md",
                                        {{"Markdown (*.md)", "*.md"}});
    if (!chosen) return fail(chosen.error());
    path = *chosen;
  }
  // A cancelled dialog, or no shell, returns an empty path without an error.
  if (path.empty()) return std::string();
  std::string text;
  {
    std::lock_guard lock(mu);
    auto it = open.find(sid);
    // Checked again, since the session may have closed while the dialog was open.
    if (it == open.end()) return fail(std::string(kNotLiveText));
    text = transcript(it->second->sess, it->second->agent->Messages(), english());
  }
  // Written outside the lock, from the text copied under it.
  if (auto written = writeExport(path, text); !written) return fail(written.error());
  return path;
}

}  // namespace varnix
