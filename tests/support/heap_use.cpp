#include "support/heap_use.h"

#include <malloc.h>

#include "support/sanitizers.h"

#ifdef VARNIX_UNDER_SANITIZER
// Exported by every sanitizer runtime; not every compiler ships its header.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace varnix::testing {

size_t heapInUse() {
#ifdef VARNIX_UNDER_SANITIZER
  // The sanitizers bring their own allocator; glibc's figures stay empty then.
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace varnix::testing
