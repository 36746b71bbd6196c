#pragma once
// A loaded history made safe to send: no server accepts a tool call without
// its answer or arguments that are not JSON.
#include <string_view>
#include <vector>

#include "common/message.h"

namespace varnix {

inline constexpr std::string_view kUnansweredCallText = "Abgebrochen.";

// System messages dropped; tool-call arguments that are not valid JSON become
// "{}"; every call that none of the tool messages directly after it answers
// gets the answer "Abgebrochen." inserted after them. Everything else stays.
std::vector<Message> repairHistory(std::vector<Message> messages);

}  // namespace varnix
