#pragma once
// The unit of all context arithmetic: bytes of text a message puts into a
// request, with a flat charge per picture and per message. No tokenizer.
#include <cstdint>
#include <vector>

#include "common/message.h"

namespace varnix {

inline constexpr int64_t kPictureSize = 5000;
inline constexpr int64_t kMessageOverhead = 20;
inline constexpr int64_t kToolCallOverhead = 40;

// Content + note + 5000 per picture + 20, plus name + arguments + 40 per tool
// call. The thought is never sent and so not counted.
int64_t messageSize(const Message& m);
int64_t messagesSize(const std::vector<Message>& messages);

// The length of the tool definition list as JSON text; 0 for no tools,
// since a request without tools carries no list at all.
int64_t defsSize(const std::vector<ToolDef>& defs);

}  // namespace varnix
