// gitProgramsOff on a listing of `git config --show-scope -z --list`, whose
// names and values a downloaded repository writes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "tools/git/programs.h"

using namespace varnix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view listing = fuzz::text(data, size);
  auto off = gitProgramsOff(listing);
  if (!off) return 0;
  for (const GitSetting& s : off->settings) {
    // Only what the listing holds is replaced; the emptied helper list needs a helper there.
    fuzz::check(listing.find(s.key) != std::string_view::npos || s.key == "credential.helper",
                "a replaced setting was listed");
    fuzz::check(s.key.find('\0') == std::string::npos && s.value.find('\0') == std::string::npos,
                "no NUL reaches git's command line");
  }
  return 0;
}
