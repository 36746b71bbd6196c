#pragma once
// Where a summary of the older history would end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/message.h"

namespace varnix {

struct CutPoint {
  // Index of the first message kept after the summary; 0 when nothing is worth summarising.
  size_t index = 0;
  // Size of the messages from `upTo` up to the cut.
  int64_t size = 0;
  bool operator==(const CutPoint&) const = default;
};

// The cut keeps the largest tail of the messages after `upTo` whose size,
// counted up to its first message, stays within `keep` — but at least the
// newest message that is no tool message. It never falls on a tool message,
// so no result is parted from its call. A cut at `upTo` + 1 or before
// would summarise at most one message and gives {0, 0}.
CutPoint cutPoint(const std::vector<Message>& messages, size_t upTo, int64_t keep);

}  // namespace varnix
