/*
 * Opens and resolves paths below a root folder descriptor without letting any link lead out of it.
 * openBeneath first tries the kernel's openat2 with RESOLVE_BENEATH; once the kernel answers
 * ENOSYS, a process-wide flag sends this and every later call to openBeneathByWalk. That walk
 * splits the path into parts, keeps the folders entered as O_PATH descriptors on a FolderStack,
 * splices each link's target in front of the parts still to go, and answers EXDEV for ".." above
 * the root or an absolute target. placeBeneath and landingBeneath share the walk and differ only
 * in what a missing folder on the way becomes.
 */
#include "base/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <vector>

namespace varnix {

namespace {

// Counted over the whole walk, not per part: the 41st link followed gives ELOOP.
constexpr int kMaxLinks = 40;

// Set once and never reset.
std::atomic<bool> kernelLacksOpenat2{false};

// Splits on '/' and drops empty parts, so leading and doubled slashes vanish while "." and ".."
// stay; "a//b/./" gives {"a", "b", "."}. The `<=` lets the text after the last slash count as a
// part.
std::deque<std::string> components(std::string_view path) {
  std::deque<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The folders entered below the root, innermost last, with their names; the
// root itself stays the caller's.
class FolderStack {
 public:
  // The root descriptor is borrowed and never closed; only the entered folders are owned.
  explicit FolderStack(int rootFd) : root_(rootFd) {}
  // The folder in which the next part is looked up.
  int here() const { return opened_.empty() ? root_ : opened_.back().get(); }
  bool atRoot() const { return opened_.empty(); }
  void enter(Fd fd, std::string name) {
    opened_.push_back(std::move(fd));
    names_.push_back(std::move(name));
  }
  void leave() {
    opened_.pop_back();
    names_.pop_back();
  }
  const std::vector<std::string>& names() const { return names_; }
  // Hands over the innermost folder and drops it from the stack. At the root it returns a
  // duplicate instead, so the caller may close it without closing the borrowed root.
  std::expected<Fd, int> takeHere() {
    if (!opened_.empty()) {
      Fd fd = std::move(opened_.back());
      opened_.pop_back();
      names_.pop_back();
      return fd;
    }
    const int fd = ::fcntl(root_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno);
    return Fd(fd);
  }

 private:
  int root_;
  // Kept the same length as names_, entry by entry.
  std::vector<Fd> opened_;
  std::vector<std::string> names_;
};

// What the walk does with a folder on the way that does not exist.
enum class Missing { Fail, Make, Imagine };

// The walk behind placeBeneath and landingBeneath. With Missing::Imagine a
// missing folder is entered in thought only: nothing lies below it, so the
// rest of the path there is plain names and ".." steps back out of it.
std::expected<Place, int> walkBeneath(int rootFd, std::string_view rel, bool keepLink, Missing missing) {
  std::deque<std::string> todo = components(rel);
  FolderStack folders(rootFd);
  // Names of missing folders entered in thought (Missing::Imagine only); while any remain, no file
  // system call is made.
  std::vector<std::string> imagined;
  int links = 0;
  // Builds `landed` from the entered names, then the imagined ones, then `name`. With entered a
  // and b and name "c" it gives "a/b/c"; with entered a and name "." it gives "a", and "." at the
  // root. The returned dir is the deepest real folder, even below imagined ones.
  const auto arrive = [&](std::string name) -> std::expected<Place, int> {
    std::string landed;
    for (const std::string& n : folders.names()) landed += n + "/";
    for (const std::string& n : imagined) landed += n + "/";
    landed = name != "." ? landed + name : landed.empty() ? "." : landed.substr(0, landed.size() - 1);
    auto dir = folders.takeHere();
    if (!dir) return std::unexpected(dir.error());
    return Place{std::move(*dir), std::move(name), std::move(landed)};
  };
  while (!todo.empty()) {
    const std::string part = std::move(todo.front());
    todo.pop_front();
    // A trailing "." thus ends through arrive(".") after the loop.
    if (part == ".") continue;
    const bool last = todo.empty();
    if (!imagined.empty()) {
      // Stepping out of the last imagined folder returns the walk to real lookups in the deepest
      // real folder.
      if (part == "..") imagined.pop_back();
      else if (last) return arrive(part);
      else imagined.push_back(part);
      continue;
    }
    // ".." goes back along the folders actually entered, never through the file system's parent
    // entry.
    if (part == "..") {
      if (folders.atRoot()) return std::unexpected(EXDEV);
      folders.leave();
      continue;
    }
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes the link itself visible, so it is resolved here and not by the
    // kernel.
    if (::fstatat(folders.here(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // A missing last part still arrives, so a file can be created there.
      if (errno == ENOENT && last) return arrive(part);
      if (errno != ENOENT || missing == Missing::Fail) return std::unexpected(errno);
      if (missing == Missing::Imagine) {
        imagined.push_back(part);
        continue;
      }
      // EEXIST counts as success when the folder appeared meanwhile; st_mode is forced to a folder
      // so the open below enters it.
      if (::mkdirat(folders.here(), part.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(errno);
      st.st_mode = S_IFDIR;
    }
    if (S_ISLNK(st.st_mode) && !(last && keepLink)) {
      if (++links > kMaxLinks) return std::unexpected(ELOOP);
      // One byte more than the reported size; 4096 is used when a link reports size 0.
      std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
      const ssize_t n = ::readlinkat(folders.here(), part.c_str(), target.data(), target.size());
      if (n < 0) return std::unexpected(errno);
      target.resize(static_cast<size_t>(n));
      // Like the kernel's confined lookup: an absolute target never counts as inside.
      if (target.empty()) return std::unexpected(ENOENT);
      if (target[0] == '/') return std::unexpected(EXDEV);
      auto more = components(target);
      todo.insert(todo.begin(), more.begin(), more.end());
      continue;
    }
    // A last part is returned unopened, whatever its type.
    if (last) return arrive(part);
    if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
    // O_NOFOLLOW: a link swapped in since the fstatat is not followed.
    const int fd = ::openat(folders.here(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    folders.enter(Fd(fd), part);
  }
  // Reached when the path ends in ".", in "..", or is empty.
  return arrive(".");
}

}  // namespace

// Works on the text only. A root written with a trailing separator has an empty filename and is
// cut to its parent first, so "/r/" and "/r" give the same result. A path outside the root gives a
// ".." path, which the later open refuses with EXDEV.
BeneathPath beneathOf(const std::filesystem::path& root, const std::filesystem::path& absolute) {
  std::filesystem::path base = root.lexically_normal();
  if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();
  std::string rel = absolute.lexically_normal().lexically_relative(base).generic_string();
  if (rel.empty()) rel = ".";
  return BeneathPath{root, rel};
}

// Links in the root itself are followed; only the parts below it are confined.
Result<Fd> openFolder(const std::filesystem::path& root) {
  const int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errnoError("Ordner " + root.string() + " öffnen", errno));
  return Fd(fd);
}

std::expected<Place, int> placeBeneath(int rootFd, std::string_view rel, bool keepLink, bool makeFolders) {
  return walkBeneath(rootFd, rel, keepLink, makeFolders ? Missing::Make : Missing::Fail);
}

// The walk's folder descriptor is closed on return; only the landing text is kept.
std::expected<std::string, int> landingBeneath(int rootFd, std::string_view rel, bool keepLink) {
  auto place = walkBeneath(rootFd, rel, keepLink, Missing::Imagine);
  if (!place) return std::unexpected(place.error());
  return std::move(place->landed);
}

// O_CLOEXEC is always added. The mode is passed only with O_CREAT, and RESOLVE_NO_MAGICLINKS
// refuses the kernel's magic links.
std::expected<Fd, int> openBeneath(int rootFd, std::string_view rel, int flags, mode_t mode) {
  if (!kernelLacksOpenat2.load(std::memory_order_relaxed)) {
    const std::string name(rel.empty() ? "." : rel);
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < 8; ++attempt) {
      const long fd = ::syscall(SYS_openat2, rootFd, name.c_str(), &how, sizeof how);
      if (fd >= 0) return Fd(static_cast<int>(fd));
      // EAGAIN: a rename raced with a ".." step; the kernel asks to try again.
      if (errno == EAGAIN) continue;
      if (errno != ENOSYS) return std::unexpected(errno);
      kernelLacksOpenat2.store(true, std::memory_order_relaxed);
      break;
    }
    // Eight EAGAIN answers in a row return EAGAIN without falling back to the walk.
    if (!kernelLacksOpenat2.load(std::memory_order_relaxed)) return std::unexpected(EAGAIN);
  }
  // Also reached in the same call that first met ENOSYS.
  return detail::openBeneathByWalk(rootFd, rel, flags, mode);
}

int lookupBeneath(int rootFd, std::string_view rel) {
  // O_PATH needs no read right on the target; the descriptor is closed at once.
  auto fd = openBeneath(rootFd, rel, O_PATH);
  return fd ? 0 : fd.error();
}

Error beneathError(std::string_view what, int code) {
  if (code == EXDEV) {
    // The errno stays attached as a payload, so callers can still test the code.
    return Error(std::string(what) + ": führt über eine Verknüpfung aus dem Ordner hinaus").withPayload(Errno{code});
  }
  return errnoError(what, code);
}

namespace detail {

std::expected<Fd, int> openBeneathByWalk(int rootFd, std::string_view rel, int flags, mode_t mode) {
  // O_NOFOLLOW becomes keepLink, so a link in the last place is left for openat to refuse or open
  // as the flags say. Missing folders are never made.
  auto place = placeBeneath(rootFd, rel, (flags & O_NOFOLLOW) != 0, false);
  if (!place) return std::unexpected(place.error());
  // The last part was resolved above; a link swapped in since is refused, not followed.
  const int fd = ::openat(place->dir.get(), place->name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(errno);
  return Fd(fd);
}

}  // namespace detail

}  // namespace varnix
