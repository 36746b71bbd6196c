#pragma once
// The text a summariser reads: the older part of a conversation written out
// line by line, with long pieces cut so that the whole fits its context.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/message.h"

namespace varnix {

struct CompactMaterial {
  std::string text;
  // Full text of the last message the user wrote in the part, when there is one.
  std::optional<std::string> lastUser;
};

// The bytes each tool result may keep: the room left after 60 % of `room`
// minus 18000 shared by the results (600 to 8000 each), or 4000 when the
// room is unknown (0) or there are no results.
size_t toolResultLimit(int64_t room, size_t toolResults);

// Messages [upTo, cut) after the old summary: what the user wrote ("NUTZER"),
// what the model wrote and called ("KI"), the results ("ERGEBNIS von");
// automatic hints are left out. `room` is the history budget without tool
// definitions (0 = unknown); a text longer than room − 3000 keeps only its
// first third and last two thirds of that.
CompactMaterial compactMaterial(const std::vector<Message>& messages, size_t upTo, size_t cut,
                                std::string_view oldSummary, int64_t room);

}  // namespace varnix
