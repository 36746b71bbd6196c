#pragma once
// The bytes the allocator has handed out and not yet taken back: for tests
// that show something is let go rather than kept.
#include <cstddef>

namespace varnix::testing {

size_t heapInUse();

}  // namespace varnix::testing
