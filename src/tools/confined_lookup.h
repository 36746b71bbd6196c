#pragma once
// Looking a path up below an open folder without ever leaving it through a link.
#include <string_view>

namespace varnix {

// 0 when `rel` exists below the folder `rootFd`, else the errno: EXDEV for a
// path or link that leads outside, ENOENT, EACCES, ENOTDIR, ELOOP and others.
int lookupBeneath(int rootFd, std::string_view rel);

namespace detail {
// The component-by-component walk used where the kernel lacks openat2.
int lookupBeneathByWalk(int rootFd, std::string_view rel);
}  // namespace detail

}  // namespace varnix
