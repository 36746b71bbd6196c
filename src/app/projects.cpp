// The projects of the coding area: their list, opening, names, pins, the
// archive, the file manager, and making new ones.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "app/app.h"
#include "base/english.h"
#include "versions/folder_looks.h"
#include "versions/git_prefs.h"
#include "versions/same_folder.h"
#include "base/clean_path.h"
#include "base/log.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "platform/home_dir.h"
#include "platform/open_external.h"
#include "tools/git/git.h"

namespace varnix {

namespace {

namespace fs = std::filesystem;

constexpr auto kLookLimit = std::chrono::milliseconds(700);
constexpr size_t kProjectNameLimit = 80;
constexpr std::string_view kNoProjectText = "Dieses Projekt gibt es nicht.";

// Milliseconds since the Unix epoch, the unit stored in a project entry's Created.
int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Entries are only made for real project folders: an absolute path.
Status checkProjectFolder(const std::string& folder) {
  if (folder.empty() || !fs::path(folder).is_absolute()) return fail(std::string(kNoProjectText));
  return {};
}

// Readable by all, writable by the owner, whatever the umask says. 0 or the errno.
int makeFolders(const fs::path& target) {
  std::vector<fs::path> missing;
  std::error_code ec;
  // Walks upward until an existing ancestor is found. For /h/Projekte/app with only /h present,
  // missing holds app, then Projekte.
  for (fs::path p = target; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    // Stops at the root, whose parent is itself.
    if (p == p.parent_path()) break;
  }
  // Created from the top down, so each parent exists before its child.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is tolerated because another process may create the same folder in between.
    if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST) return errno;
    ::chmod(it->c_str(), 0755);
  }
  return 0;
}

// A file of the new project; 0 or the errno.
int writeNewFile(const fs::path& path, std::string_view text) {
  // O_EXCL never overwrites an existing file, and O_NOFOLLOW refuses a symlink in its place.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  // fchmod sets 0644 even when the umask removed bits at creation.
  int error = ::fchmod(fd, 0644) == 0 ? 0 : errno;
  for (size_t done = 0; error == 0 && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    else done += static_cast<size_t>(n);
  }
  // An error from close is reported only if the writes succeeded.
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

StateReply cannotCreate(int code) {
  return {State{}, errnoError("Der Ordner lässt sich hier nicht anlegen", code)};
}

// An existing folder is only taken when it can be read and holds nothing.
bool emptyFolder(const fs::path& target) {
  std::error_code ec;
  if (!fs::is_directory(target, ec)) return false;
  fs::directory_iterator it(target, ec);
  // A folder that cannot be listed gives an error and counts as not empty.
  return !ec && it == fs::directory_iterator();
}

}  // namespace

std::vector<ProjectInfo> App::Projects() {
  // The folder tests start as soon as a folder is known and run while the
  // sessions are listed.
  folderLooks looks(kLookLimit);
  std::vector<ProjectInfo> items;
  std::unordered_map<std::string, size_t> at;
  // The same folder as written by sessions, so that each spelling is cleaned once.
  std::unordered_map<std::string, size_t> written;
  // Returns one item per folder. Folders match by cleaned path; the first spelling seen becomes
  // Folder and decides name and entry data.
  auto itemOf = [&](const std::string& folder, const projectEntry* e) -> ProjectInfo& {
    if (auto seen = written.find(folder); seen != written.end()) return items[seen->second];
    // A new item also gets its folder queued on looks.
    auto [it, added] = at.try_emplace(cleanPath(folder), items.size());
    written.emplace(folder, it->second);
    if (added) {
      ProjectInfo info;
      info.Folder = folder;
      info.Name = e != nullptr ? e->title() : folderTitle(folder);
      if (e != nullptr) {
        info.Pinned = e->Pinned;
        info.Archived = e->Archived;
        // Updated starts at the creation time and is raised below by newer sessions.
        info.Updated = e->Created;
      }
      items.push_back(std::move(info));
      looks.add(folder);
    }
    return items[it->second];
  };
  // Saved entries come first, so their names, pins and archive flags win over folders known only
  // from sessions.
  for (const projectEntry& e : loadProjects()) itemOf(e.Folder, &e);
  looks.start();

  std::vector<SessionInfo> sessions = listSessions();
  {
    std::lock_guard lock(mu);
    // markLive reads open and pending, so it runs under mu.
    markLive(sessions);
  }
  for (const SessionInfo& s : sessions) {
    // Chats and sessions without a folder belong to no project.
    if (s.Chat || s.Folder.empty()) continue;
    ProjectInfo& info = itemOf(s.Folder, nullptr);
    ++info.Sessions;
    info.Updated = std::max(info.Updated, s.Updated);
    info.Busy = info.Busy || s.Busy;
    info.Waiting = info.Waiting || s.Waiting;
  }

  // Called again after the session loop, which may have added folders.
  looks.start();
  looks.fill(items);
  // Pinned projects come first, then the most recently updated. stable_sort keeps load order among
  // equal times.
  std::stable_sort(items.begin(), items.end(), [](const ProjectInfo& a, const ProjectInfo& b) {
    if (a.Pinned != b.Pinned) return a.Pinned;
    return a.Updated > b.Updated;
  });
  return items;
}

StateReply App::OpenProject(const std::string& folder, bool fresh) {
  // Unless a fresh session is asked for, the first listed session of the same folder is reopened.
  if (!fresh) {
    for (const SessionInfo& s : listSessions()) {
      if (!s.Chat && !s.Folder.empty() && sameFolder(s.Folder, folder)) return OpenSession(s.ID);
    }
  }
  std::lock_guard lock(mu);
  // A relative folder is refused before any session is made.
  if (!fs::path(folder).is_absolute()) return {currentState(), Error(std::string(kNoProjectText))};
  Session session = newSession(cleanPath(folder));
  session.Think = cfg.Think;
  return activate(std::move(session));
}

Status App::RenameProject(const std::string& folder, const std::string& name) {
  if (auto ok = checkProjectFolder(folder); !ok) return ok;
  const std::string title = firstLine(trimSpace(name), kProjectNameLimit);
  if (title.empty()) return fail("Der Name darf nicht leer sein.");
  // A name equal to the folder's own title is stored as empty, so the title follows the folder.
  return changeProject(folder, [&](projectEntry& e) { e.Name = title == folderTitle(e.Folder) ? "" : title; });
}

Status App::PinProject(const std::string& folder, bool on) {
  if (auto ok = checkProjectFolder(folder); !ok) return ok;
  return changeProject(folder, [on](projectEntry& e) { e.Pinned = on; });
}

Status App::ArchiveProject(const std::string& folder, bool on) {
  if (auto ok = checkProjectFolder(folder); !ok) return ok;
  // Held across the change, so that no turn starts between the test and the write.
  std::lock_guard lock(mu);
  if (on) {
    for (const auto& [id, l] : open) {
      // Archiving is refused while a code session of that folder runs a turn.
      if (!l->sess.Chat && l->cancel && sameFolder(l->sess.Folder, folder)) return fail(std::string(kBusyText));
    }
  }
  return changeProject(folder, [on](projectEntry& e) {
    e.Archived = on;
    // Archiving also removes the pin.
    if (on) e.Pinned = false;
  });
}

Status App::ShowFolder(const std::string& folder) {
  std::error_code ec;
  if (!fs::path(folder).is_absolute() || !fs::is_directory(folder, ec)) return fail("Ordner nicht gefunden: " + folder);
  return openExternal(cleanPath(folder));
}

NewProjectStart App::ProjectStart() {
  NewProjectStart start;
  const projectEntry* latest = nullptr;
  const std::vector<projectEntry> entries = loadProjects();
  for (const projectEntry& e : entries) {
    // Entries without a creation time (0) are not considered.
    if (e.Created > 0 && (latest == nullptr || e.Created > latest->Created)) latest = &e;
  }
  std::error_code ec;
  if (latest != nullptr) {
    // The parent of the newest project is offered again, if it still is a folder.
    const fs::path parent = fs::path(cleanPath(latest->Folder)).parent_path();
    if (!parent.empty() && fs::is_directory(parent, ec)) start.Parent = parent.string();
  }
  if (start.Parent.empty()) {
    // Otherwise a folder named "Projekte" or "Projects", depending on the language, in the home
    // folder.
    start.Parent = (fs::path(homeDir()) / std::string(inLanguage("Projekte", "Projects"))).string();
  }
  start.Git = !findGit().empty();
  std::lock_guard lock(mu);
  start.Login = loadGitPrefs().login;
  start.Mode = cfg.Mode;
  return start;
}

Result<std::string> App::PickParent(const std::string& start) {
  auto shell = shell_.load();
  // Without a shell there is no dialog, and an empty string is returned.
  if (!shell) return std::string();
  std::error_code ec;
  // A start that is not an existing folder is not passed to the dialog.
  const std::string from = !start.empty() && fs::is_directory(start, ec) ? start : std::string();
  return shell->ChooseFolder(std::string(inLanguage("Wo soll das Projekt liegen?", "Where should the project go?")),
                             from);
}

StateReply App::CreateProject(NewProject request) {
  auto name = folderName(request.Name);
  if (!name) return {State{}, name.error()};
  if (request.Parent.empty() || !fs::path(request.Parent).is_absolute()) {
    return {State{}, Error("Wähl einen Ordner, in dem das Projekt liegen soll.")};
  }
  const fs::path target = fs::path(cleanPath(request.Parent)) / *name;

  struct stat st {};
  // lstat also finds a dangling symlink at the target. Anything that exists is accepted only when
  // it is an empty, readable folder.
  if (::lstat(target.c_str(), &st) == 0) {
    if (!emptyFolder(target)) {
      return {State{}, Error("„" + *name + "“ gibt es dort schon. Nimm einen anderen Namen oder öffne den Ordner mit „Ordner öffnen“.")};
    }
  }
  // Folders first, then VARNIX.md, then an optional README.md. Each step stops the creation on its
  // first error.
  if (int code = makeFolders(target); code != 0) return cannotCreate(code);
  if (int code = writeNewFile(target / "VARNIX.md", request.notes(english())); code != 0) return cannotCreate(code);
  if (request.Readme) {
    if (int code = writeNewFile(target / "README.md", request.readme()); code != 0) return cannotCreate(code);
  }

  const std::string title = request.title();
  const int64_t created = nowMillis();
  if (auto registered = changeProject(target.string(), [&](projectEntry& e) {
        e.Archived = false;
        e.Created = created;
        // A title equal to the folder name is stored as empty, as in RenameProject.
        e.Name = title == *name ? "" : title;
      });
      !registered) {
    return {State{}, registered.error()};
  }

  std::lock_guard lock(mu);
  Session session = newSession(target.string());
  session.Think = cfg.Think;
  // An invalid mode from the request falls back to the configured one.
  session.Mode = validMode(request.Mode) ? request.Mode : cfg.Mode;
  StateReply reply = activate(std::move(session));
  // On failure an empty State is returned instead of whatever activate produced.
  if (reply.error) reply.state = State{};
  return reply;
}

}  // namespace varnix
