#include "support/heap_use.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VARNIX_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VARNIX_SANITIZER_HEAP 1
#endif
#endif

#ifdef VARNIX_SANITIZER_HEAP
// Exported by every sanitizer runtime; not every compiler ships its header.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace varnix::testing {

size_t heapInUse() {
#ifdef VARNIX_SANITIZER_HEAP
  // The sanitizers bring their own allocator; glibc's figures stay empty then.
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace varnix::testing
