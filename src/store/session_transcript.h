#pragma once
// A conversation written out as Markdown for the user to keep.
#include <string>
#include <vector>

#include "common/message.h"
#include "store/session.h"

namespace varnix {

// Title, the project folder in the coding area, then the user's and the
// model's texts and one line per tool call. Thoughts and automatic
// continuations are left out. `english` chooses the English words.
std::string transcript(const Session& session, const std::vector<Message>& messages, bool english);

}  // namespace varnix
