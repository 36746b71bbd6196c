#pragma once
// What every fuzz target shares: a property that must hold for any input
// stops the run like a crash, with the input saved by the fuzzer.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace varnix::fuzz {

inline void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "Eigenschaft verletzt: %s\n", what);
  std::abort();
}

inline std::string_view text(const unsigned char* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace varnix::fuzz
