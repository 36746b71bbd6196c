#pragma once
// Set when this code is compiled under a sanitizer runtime; GCC and clang say
// so in different ways.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VARNIX_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VARNIX_UNDER_SANITIZER 1
#endif
#endif
