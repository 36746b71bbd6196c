#pragma once
// Tool calls that a model wrote into its answer instead of the tool-call field.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "common/message.h"

namespace varnix {

// What starts a written call, in the order they are looked for.
inline constexpr std::array<std::string_view, 2> kCallMarkers = {"<tool_call>", "<function="};

// The first position of any call marker in `text`, or -1.
std::ptrdiff_t findMarker(std::string_view text);

struct TextCalls {
  // The answer without the written calls.
  std::string Text;
  std::vector<ToolCall> Calls;
  // Set when a call to a known tool was started but cannot be read.
  std::optional<Error> Failure;
};

// Splits the written calls off `content`: first the "<tool_call>" and
// "<function=" tags, then the other forms models write (see formCalls). Calls
// inside an open code block, or followed by anything that is no call, leave
// the whole content as text.
TextCalls textCalls(std::string_view content);

}  // namespace varnix
