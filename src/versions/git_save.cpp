// Setting a folder up for versions and saving a version of it.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fmt/format.h>

#include "versions/blocked_folder.h"
#include "base/english.h"
#include "versions/git_prefs.h"
#include "versions/git_problem.h"
#include "versions/git_repo.h"
#include "base/atomic_write.h"
#include "base/file_read.h"
#include "base/trim.h"
#include "common/service_settings.h"
#include "model/http_client.h"
#include "tools/git/git.h"

namespace varnix {

namespace {

// Git hosts refuse files this large.
constexpr off_t kLargeFile = 99614720;

// Written only when the folder has no .gitignore yet; "!.env.example" re-includes the example file
// the ".env.*" line would hide.
constexpr std::string_view kDefaultIgnore =
    "# Was nicht in die Versionen gehört\n"
    "node_modules/\n"
    ".venv/\n"
    "venv/\n"
    "__pycache__/\n"
    "*.pyc\n"
    ".next/\n"
    ".idea/\n"
    ".vs/\n"
    "*.log\n"
    "*.tmp\n"
    "Thumbs.db\n"
    "desktop.ini\n"
    "\n"
    "# Passwörter und Schlüssel\n"
    ".env\n"
    ".env.*\n"
    "!.env.example\n"
    "*.pem\n"
    "*.key\n"
    "*.pfx\n";

// The address commits get when neither git nor a GitHub account names one.
constexpr std::string_view kPlaceholderEmail = "varnix@localhost";

std::string escapedPattern(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (std::string_view("\\*?[]!# ").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// Local time as "DD.MM.YYYY, HH:MM"; tm_mon counts from 0 and tm_year from 1900, hence the +1 and
// +1900.
std::string nowStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return fmt::format("{:02d}.{:02d}.{:04d}, {:02d}:{:02d}", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900,
                     local.tm_hour, local.tm_min);
}

Status writePlain(const std::filesystem::path& path, std::string_view bytes) {
  if (auto written = writeAtomic(path, bytes); !written) return written;
  ::chmod(path.c_str(), 0644);
  return {};
}

}  // namespace

// Asks git where each marker lives, so separate git folders and worktrees are found too; an empty
// answer from a failed rev-parse is skipped and reads as not midway.
bool repo::midway(bool subfolder) const {
  std::vector<std::string> marks{"rebase-merge", "rebase-apply"};
  // A commit limited to a subfolder cannot end a merge.
  if (subfolder) marks.push_back("MERGE_HEAD");
  for (const std::string& mark : marks) {
    std::filesystem::path path(line({"rev-parse", "--git-path", mark}));
    if (path.empty()) continue;
    if (path.is_relative()) path = std::filesystem::path(folder_) / path;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return true;
  }
  return false;
}

noteReply repo::setup() const {
  if (std::string blocked = blockedFolder(folder_); !blocked.empty()) return {"", Error(blocked)};
  auto existing = git({"rev-parse", "--git-dir"});
  // An existing repository, even one enclosing this folder, is refused; any error other than
  // NotRepository is passed on.
  if (existing) return {"", Error("Dieser Ordner hat schon eine Versionskontrolle.")};
  if (!existing.error().is(ErrorKind::NotRepository)) return {"", gitProblem(existing.error())};

  if (auto made = git({"-c", "init.defaultBranch=main", "init", "-q"}); !made) return {"", gitProblem(made.error())};
  // Files are stored byte for byte, without line-ending conversion.
  if (auto set = git({"config", "core.autocrlf", "false"}); !set) return {"", gitProblem(set.error())};

  const std::filesystem::path ignore = std::filesystem::path(folder_) / ".gitignore";
  std::error_code ec;
  // An existing .gitignore is kept as it is.
  if (!std::filesystem::exists(ignore, ec)) {
    if (auto written = writePlain(ignore, kDefaultIgnore); !written) return {"", written.error()};
  }
  // Hooks found here came with the folder or from git's templates; none runs unasked.
  noteReply saved = save(std::string(inLanguage("Erste Version", "First version")), "");
  // An empty new repository still counts as set up.
  if (saved.error && nothingChanged(*saved.error)) saved.error.reset();
  return saved;
}

// Untracked, not ignored paths arrive NUL-separated; an entry ending in "/" is treated as a nested
// git project, a file over kLargeFile as too large, and each gets an exclude pattern.
noteReply repo::exclude() const {
  auto listed = git({"ls-files", "--others", "--exclude-standard", "-z", "--", ".", std::string(kNoTempFiles)});
  if (!listed) return {"", listed.error()};
  const std::string prefix = line({"rev-parse", "--show-prefix"});

  std::vector<std::string> nested;
  std::vector<std::string> large;
  std::vector<std::string> patterns;
  size_t start = 0;
  while (start < listed->size()) {
    size_t end = listed->find('\0', start);
    if (end == std::string::npos) end = listed->size();
    std::string entry = listed->substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    if (entry.back() == '/') {
      entry.pop_back();
      nested.push_back(entry);
    } else {
      struct stat st {};
      const std::string full = (std::filesystem::path(folder_) / entry).string();
      // A path lstat cannot read is skipped, and a symlink is measured by the link itself.
      if (::lstat(full.c_str(), &st) != 0 || st.st_size <= kLargeFile) continue;
      large.push_back(entry);
    }
    // info/exclude patterns count from the repository top while ls-files answers relative to the
    // folder, so the prefix is added: prefix "web/" and "big.zip" give "/web/big.zip".
    patterns.push_back("/" + escapedPattern(prefix + entry));
  }
  // Nothing to exclude means no write and an empty note.
  if (patterns.empty()) return {};

  std::string excludePath = line({"rev-parse", "--git-path", "info/exclude"});
  if (excludePath.empty()) return {"", Error("Der Git-Ordner ist beschädigt.")};
  std::filesystem::path path(excludePath);
  if (path.is_relative()) path = std::filesystem::path(folder_) / path;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  ::chmod(path.parent_path().c_str(), 0755);

  std::string content;
  if (auto old = readFileBytes(path); old) content = std::move(*old);
  while (!content.empty() && content.back() == '\n') content.pop_back();
  content += '\n';
  for (const std::string& pattern : patterns) content += pattern + "\n";
  if (auto written = writePlain(path, content); !written) return {"", written.error()};

  std::string note;
  if (!large.empty()) note = "Nicht gesichert, weil größer als 95 MB: " + joined(large);
  if (!nested.empty()) {
    note += (note.empty() ? "" : "\n") + std::string("Nicht gesichert, weil es eigene Git-Projekte sind: ") +
            joined(nested);
  }
  return {note, std::nullopt};
}

std::vector<std::string> repo::identity() const {
  // Only when git names both email and name are no overrides needed; if either is missing, both
  // are replaced through -c, which never writes git's config.
  if (!line({"config", "user.email"}).empty() && !line({"config", "user.name"}).empty()) return {};
  const gitPrefs prefs = loadGitPrefs();
  if (!prefs.login.empty()) {
    const std::string host = urlHost(serviceSettings().githubWeb);
    // The noreply address "<id>+<login>@users.noreply.<host>" uses the host of the configured
    // GitHub web address.
    return {"-c", "user.name=" + prefs.login, "-c",
            fmt::format("user.email={}+{}@users.noreply.{}", prefs.id, prefs.login, host)};
  }
  return {"-c", "user.name=varnix", "-c", "user.email=" + std::string(kPlaceholderEmail)};
}

// The checks run in order (changes, conflicts, unfinished merge, exclusions) before git add and
// commit; an empty message becomes "Stand vom " plus the local time.
noteReply repo::save(const std::string& text, const std::string& hooks) const {
  std::string message(trimSpace(text));
  if (message.empty()) message = std::string(inLanguage("Stand vom ", "State of ")) + nowStamp();

  auto files = status();
  if (!files) return {"", gitProblem(files.error())};
  if (files->empty()) return {"", Error(std::string(kNothingChanged))};
  for (const GitFile& f : *files) {
    if (f.Status == "konflikt") {
      return {"", Error("Es gibt noch ungelöste Konflikte. Bitte die KI im Chat, sie zu lösen.")};
    }
  }
  // A non-empty prefix means the session folder lies inside a larger repository, so the commit is
  // limited to it.
  const bool subfolder = !line({"rev-parse", "--show-prefix"}).empty();
  if (midway(subfolder)) {
    return {"", Error("Git ist mitten im Zusammenführen von Versionen. Bitte die KI im Chat, das abzuschließen.")};
  }
  noteReply excluded = exclude();
  if (excluded.error) return {"", gitProblem(*excluded.error)};
  const std::string note = excluded.note;

  // varnix's own temporary files never become part of a version.
  if (auto added = git({"add", "-A", "--", ".", std::string(kNoTempFiles)}); !added) return {note, gitProblem(added.error())};

  std::vector<std::string> args = identity();
  // A hooks folder the caller allowed applies to this one commit as core.hooksPath.
  if (!hooks.empty()) {
    args.push_back("-c");
    args.push_back("core.hooksPath=" + hooks);
  }
  for (const char* a : {"commit", "-q", "-m"}) args.push_back(a);
  args.push_back(message);
  if (subfolder) {
    args.push_back("--");
    args.push_back(".");
    args.push_back(std::string(kNoTempFiles));
  }
  auto committed = git(args);
  if (!committed) {
    const std::string& why = committed.error().text();
    // E.g. status listed only a 200 MB file: exclude() hides it, add stages nothing, and git's
    // "nothing to commit" becomes kNothingChanged, with the note telling why.
    if (why.find("nothing to commit") != std::string::npos || why.find("nothing added") != std::string::npos ||
        why.find("no changes added") != std::string::npos) {
      return {note, Error(std::string(kNothingChanged))};
    }
    return {note, gitProblem(committed.error())};
  }
  return {note, std::nullopt};
}

}  // namespace varnix
