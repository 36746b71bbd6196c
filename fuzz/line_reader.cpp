// The line reader against a body that arrives in pieces of any size.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "model/line_reader.h"

using namespace varnix;

namespace {

// The lines of `body` as a reader without limits sees them.
std::vector<std::string_view> expectedLines(std::string_view body) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    out.push_back(body.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

// The first byte sets the line limit, the second the piece sizes and
// whether the body breaks off at its end; the rest is the body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t limit = data[0] % 64 + 1;
  const size_t piece = (data[1] & 0x3F) + 1;
  const bool breaksOff = (data[1] & 0x40) != 0;
  const std::string_view body = fuzz::text(data + 2, size - 2);

  size_t offered = 0;
  bool failed = false;
  LineReader reader(
      [&](std::string& out) -> Result<size_t> {
        fuzz::check(!failed, "no read after a failure");
        if (offered == body.size()) {
          if (breaksOff) {
            failed = true;
            return fail("abgebrochen");
          }
          return size_t{0};
        }
        const size_t n = std::min(piece, body.size() - offered);
        out.append(body.substr(offered, n));
        offered += n;
        return n;
      },
      limit);

  const std::vector<std::string_view> want = expectedLines(body);
  size_t got = 0;
  for (;;) {
    auto line = reader.next();
    if (!line) {
      const bool tooLong = got < want.size() && want[got].size() > limit;
      fuzz::check(tooLong || failed, "a failure is a line over the limit or the broken body");
      return 0;
    }
    if (!*line) break;
    fuzz::check(got < want.size(), "no line more than the body has");
    std::string_view expected = want[got];
    fuzz::check(expected.size() <= limit, "a line over the limit is refused");
    if (expected.ends_with('\r')) expected.remove_suffix(1);
    fuzz::check(**line == expected, "each line as it stands in the body");
    ++got;
  }
  fuzz::check(!breaksOff, "a broken body does not end cleanly");
  fuzz::check(got == want.size(), "every line is handed out");
  return 0;
}
