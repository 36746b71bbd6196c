#pragma once
// Tool calls written in the other forms local models use when no server-side
// parser turns them into protocol calls: bare or fenced JSON, Python-style
// calls, "Action:" lines and the special-token families of the open model
// lines. Doubt always leaves the reply as text: the form must be the reply's
// last act and name a tool that exists, and the weaker forms (those without
// tokens of their own) must carry arguments that fit the tool's schema.
#include <optional>
#include <string_view>

#include "model/written_calls/text_calls.h"

namespace varnix {

// The calls of the last form in `content`, or nothing when there is none.
// A call in a form with its own tokens that the reply cut off inside comes
// back as a failure ("unvollständiger Aufruf") when it names a known tool.
std::optional<TextCalls> formCalls(std::string_view content);

}  // namespace varnix
