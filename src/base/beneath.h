#pragma once
// Opening paths below a folder so that no link leads out of it, not even one
// swapped in between a check and the open: the kernel's confined lookup
// (openat2 with RESOLVE_BENEATH) where it exists, else a walk that opens every
// part itself and resolves links inside the folder.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fd.h"

namespace varnix {

// A path that is only ever opened through its folder.
struct BeneathPath {
  std::filesystem::path root;
  std::string rel;  // relative to root with "/"; "." or empty for the folder itself

  std::filesystem::path absolute() const { return rel.empty() || rel == "." ? root : root / rel; }
};

// The path `absolute` (already inside `root` by its letters) as seen from `root`.
BeneathPath beneathOf(const std::filesystem::path& root, const std::filesystem::path& absolute);

// The folder itself, opened for lookups only.
Result<Fd> openFolder(const std::filesystem::path& root);

// `rel` below the folder `rootFd` opened with the open(2) `flags`, or the
// errno: EXDEV for a path or link that leads outside, ENOENT, EACCES,
// ENOTDIR, ELOOP and others. O_NOFOLLOW leaves a link in the last place unresolved.
std::expected<Fd, int> openBeneath(int rootFd, std::string_view rel, int flags, mode_t mode = 0);

// 0 when `rel` exists below the folder `rootFd`, else the errno as above.
int lookupBeneath(int rootFd, std::string_view rel);

// The folder holding the last part of `rel` and that part's name ("." when
// `rel` names a folder through "." or ".."), every link on the way resolved
// inside the folder, the last part's own link too unless `keepLink`.
// `makeFolders` creates missing folders on the way.
struct Place {
  Fd dir;
  std::string name;
  // Where the walk arrived, relative to the folder with "/" ("." for the
  // folder itself): the path with every followed link replaced by its target.
  std::string landed;
};
std::expected<Place, int> placeBeneath(int rootFd, std::string_view rel, bool keepLink, bool makeFolders);

// Where placeBeneath with `makeFolders` would arrive, without creating
// anything: what protected-path rules judge, since a link may lead a harmless
// name into a protected folder.
std::expected<std::string, int> landingBeneath(int rootFd, std::string_view rel, bool keepLink);

// "<what>: <reason>", naming a link out of the folder as such.
Error beneathError(std::string_view what, int code);

namespace detail {
// The walk used where the kernel lacks openat2.
std::expected<Fd, int> openBeneathByWalk(int rootFd, std::string_view rel, int flags, mode_t mode = 0);
}  // namespace detail

}  // namespace varnix
