// The walk behind a snapshot. Every open is relative to an already opened
// folder and refuses links, so a name swapped for a link mid-walk leads
// nowhere; only regular files are ever opened for reading.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "base/fd.h"
#include "base/file_read.h"
#include "base/sha256.h"
#include "base/temp_name.h"
#include "snapshot/folder_prefetch.h"
#include "snapshot/snapshot.h"

namespace varnix {

namespace {

// Folders held open at once along the walk; deeper ones are left out.
constexpr size_t kMaxDepth = 200;
// An ignore file larger than this is read only this far.
constexpr size_t kIgnoreFileLimit = 1 << 20;
// Opening a FIFO or a device must not wait, and none becomes our terminal.
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

int64_t nanos(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// The coarse clock is the one file times are taken from.
int64_t fileClockNow() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
  return nanos(t);
}

SnapshotFile described(std::string path, const struct stat& st) {
  SnapshotFile f;
  f.path = std::move(path);
  f.size = st.st_size;
  f.mtime = nanos(st.st_mtim);
  f.ctime = nanos(st.st_ctim);
  f.inode = st.st_ino;
  f.device = st.st_dev;
  return f;
}

bool sameStat(const SnapshotFile& f, const struct stat& st) {
  return f.size == st.st_size && f.mtime == nanos(st.st_mtim) && f.ctime == nanos(st.st_ctim) &&
         f.inode == st.st_ino && f.device == st.st_dev;
}

// An opened regular file with what fstat said, or the errno; anything else
// is closed unread.
struct openedRegular {
  OpenedFile file;
  struct stat st {};
};
std::expected<openedRegular, int> openRegular(int dirFd, const char* name) {
  const int fd = ::openat(dirFd, name, kReadFlags);
  if (fd < 0) return std::unexpected(errno);
  openedRegular out;
  out.file.fd = Fd(fd);
  if (::fstat(fd, &out.st) != 0) return std::unexpected(errno);
  if (!S_ISREG(out.st.st_mode)) return std::unexpected(EINVAL);
  out.file.mode = out.st.st_mode;
  out.file.size = out.st.st_size;
  out.file.inode = out.st.st_ino;
  out.file.device = out.st.st_dev;
  return out;
}

class scanner {
 public:
  scanner(const Snapshot& previous, const SnapshotOptions& options, const KeepBlob& keep, const Context& ctx)
      : prev_(previous), options_(options), keep_(keep), ctx_(ctx) {}

  Result<Snapshot> run(const std::filesystem::path& root) {
    out_.startedAt = fileClockNow();
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return fail(errnoError("Ordner " + root.string() + " lesen", errno));
    ignore_ = std::make_shared<ProjectIgnore>(outerRules(rootFd));
    std::vector<frame> stack;
    // Declared after the stack: its threads end before the folders they list from close.
    FolderPrefetch prefetch;
    stack.push_back(enter(ListedFolder{Fd(rootFd), listEntries(rootFd)}, "", 1, prefetch));
    while (!stack.empty()) {
      frame& top = stack.back();
      if (top.next == top.entries.size()) {
        stack.pop_back();
        continue;
      }
      const size_t at = top.next++;
      if (top.leftOut[at]) continue;
      const ListedEntry& e = top.entries[at];
      std::string path = top.prefix + std::string(e.name());
      if (!e.folder) {
        if (auto added = addFile(top.dir.get(), e, std::move(path)); !added) return fail(added.error());
        continue;
      }
      const std::shared_ptr<FolderPrefetch::Pending> pending = std::move(top.pending[at]);
      if (!pending) continue;  // deeper than the walk goes
      if (ctx_.done()) return fail(*ctx_.err());
      ListedFolder listed = prefetch.take(*pending);
      if (!listed.dir) continue;
      frame next = enter(std::move(listed), path + "/", stack.size() + 1, prefetch);
      stack.push_back(std::move(next));
    }
    out_.ignore = std::move(ignore_);
    return std::move(out_);
  }

 private:
  struct frame {
    Fd dir;
    std::string prefix;  // "" or "a/b/"
    std::vector<ListedEntry> entries;
    std::vector<bool> leftOut;
    // The listing of each subfolder to enter, by the entry's place.
    std::vector<std::shared_ptr<FolderPrefetch::Pending>> pending;
    size_t next = 0;
  };

  // Judges the folder's entries and has its subfolders listed ahead.
  frame enter(ListedFolder listed, std::string prefix, size_t depth, FolderPrefetch& prefetch) {
    ++out_.counts.folders;
    frame f{std::move(listed.dir), std::move(prefix), std::move(listed.entries), {}, {}, 0};
    // The folder's ignore file speaks for its siblings, so it is read first.
    for (const ListedEntry& e : f.entries) {
      if (!e.folder && e.key == ".gitignore") {
        addIgnoreFile(f.dir.get(), f.prefix, e.st);
        break;
      }
    }
    f.leftOut.resize(f.entries.size());
    f.pending.resize(f.entries.size());
    std::vector<std::string> subfolders;
    std::vector<size_t> places;
    for (size_t i = 0; i < f.entries.size(); ++i) {
      const ListedEntry& e = f.entries[i];
      f.leftOut[i] = ignore_->leavesOut(f.prefix + std::string(e.name()), e.folder);
      if (e.folder && !f.leftOut[i] && depth < kMaxDepth) {
        subfolders.emplace_back(e.name());
        places.push_back(i);
      }
    }
    auto asked = prefetch.ask(f.dir.get(), std::move(subfolders));
    for (size_t k = 0; k < asked.size(); ++k) f.pending[places[k]] = std::move(asked[k]);
    return f;
  }

  std::shared_ptr<const IgnoreRules> outerRules(int rootFd) {
    std::string text;
    for (const std::string& p : options_.morePatterns) text += p + "\n";
    // Each step refuses a link: a ".git" that leads elsewhere has nothing to say here.
    constexpr int kStep = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const Fd git(::openat(rootFd, ".git", kStep));
    const Fd info(git ? ::openat(git.get(), "info", kStep) : -1);
    if (info) {
      if (auto exclude = openRegular(info.get(), "exclude")) {
        if (auto read = readOpened(exclude->file, ".git/info/exclude", kIgnoreFileLimit)) text += *read;
      }
    }
    return std::make_shared<IgnoreRules>(text);
  }

  void addIgnoreFile(int dirFd, const std::string& prefix, const struct stat& st) {
    const std::string folder = prefix.empty() ? "" : prefix.substr(0, prefix.size() - 1);
    const std::string path = prefix + ".gitignore";
    // Unchanged since the last scan: its rules are taken over without reading it.
    if (prev_.ignore) {
      const SnapshotFile* known = previousFile(path);
      if (known != nullptr && trusted(*known, st)) {
        if (auto rules = prev_.ignore->rulesOf(folder, known->hash)) {
          ignore_->addFolder(folder, known->hash, std::move(rules));
          return;
        }
      }
    }
    auto file = openRegular(dirFd, ".gitignore");
    if (!file) return;
    auto text = readOpened(file->file, path, kIgnoreFileLimit);
    if (!text) return;
    const std::string hash = sha256Hex(*text);
    auto rules = prev_.ignore ? prev_.ignore->rulesOf(folder, hash) : nullptr;
    ignore_->addFolder(folder, hash, rules ? std::move(rules) : std::make_shared<IgnoreRules>(*text));
  }

  const SnapshotFile* previousFile(std::string_view path) const {
    const auto it = std::lower_bound(prev_.files.begin(), prev_.files.end(), path,
                                     [](const SnapshotFile& f, std::string_view p) { return f.path < p; });
    return it != prev_.files.end() && it->path == path ? &*it : nullptr;
  }

  // Recorded unchanged and stamped early enough that the same stamp cannot hide a later write.
  bool trusted(const SnapshotFile& known, const struct stat& st) const {
    return sameStat(known, st) && std::max(known.mtime, known.ctime) < prev_.startedAt;
  }

  Status addFile(int dirFd, const ListedEntry& e, std::string path) {
    if (++out_.counts.files > options_.maxFiles) {
      return fail("Das Projekt hat mehr als " + std::to_string(options_.maxFiles) + " Dateien");
    }
    // Both lists run in byte order, so the previous entry is found by walking along.
    while (cursor_ < prev_.files.size() && prev_.files[cursor_].path < path) ++cursor_;
    if (cursor_ < prev_.files.size() && prev_.files[cursor_].path == path && trusted(prev_.files[cursor_], e.st)) {
      out_.files.push_back(prev_.files[cursor_]);
      return {};
    }
    const std::string name(e.name());
    auto file = openRegular(dirFd, name.c_str());
    if (!file) {
      // Gone or swapped for something that is not a file since the listing.
      if (file.error() == ENOENT || file.error() == ELOOP || file.error() == EINVAL) return {};
      SnapshotFile f = described(std::move(path), e.st);
      f.content = SnapshotContent::Unreadable;
      out_.files.push_back(std::move(f));
      return {};
    }
    SnapshotFile f = described(std::move(path), file->st);
    const auto limit = static_cast<size_t>(std::max<int64_t>(options_.contentLimit, 0));
    if (f.size > options_.contentLimit) {
      f.content = SnapshotContent::TooLarge;
      out_.files.push_back(std::move(f));
      return {};
    }
    auto data = readOpened(file->file, f.path, limit + 1);
    ++out_.counts.read;
    if (!data) {
      f.content = SnapshotContent::Unreadable;
    } else if (data->size() > limit) {
      out_.counts.bytesRead += data->size();
      f.content = SnapshotContent::TooLarge;  // it grew while it was read
    } else {
      out_.counts.bytesRead += data->size();
      auto hash = keep_(*data);
      if (!hash) return fail(hash.error());
      f.hash = std::move(*hash);
    }
    out_.files.push_back(std::move(f));
    return {};
  }

  const Snapshot& prev_;
  const SnapshotOptions& options_;
  const KeepBlob& keep_;
  const Context& ctx_;
  Snapshot out_;
  std::shared_ptr<ProjectIgnore> ignore_;
  size_t cursor_ = 0;
};

}  // namespace

Result<Snapshot> scanProject(const std::filesystem::path& root, const Snapshot& previous,
                             const SnapshotOptions& options, const KeepBlob& keep, const Context& ctx) {
  return scanner(previous, options, keep, ctx).run(root);
}

}  // namespace varnix
