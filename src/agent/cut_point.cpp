/*
 * Walks the messages backwards from the newest, adding up sizes, to find the cut, then sums the
 * part before it.
 */
#include "agent/cut_point.h"

#include <optional>

#include "agent/message_size.h"

namespace varnix {

CutPoint cutPoint(const std::vector<Message>& messages, size_t upTo, int64_t keep) {
  if (upTo >= messages.size()) return {};
  std::optional<size_t> cut;
  int64_t tail = 0;
  for (size_t i = messages.size(); i-- > upTo;) {
    tail += messageSize(messages[i]);
    if (messages[i].Role == "tool") continue;
    // Tool messages add to the tail but are never chosen as the cut, so their size counts toward
    // the next earlier message that is not a tool message.
    if (cut && tail > keep) break;
    cut = i;
  }
  if (!cut || *cut <= upTo + 1) return {};
  int64_t size = 0;
  for (size_t i = upTo; i < *cut; ++i) size += messageSize(messages[i]);
  return {*cut, size};
}

}  // namespace varnix
