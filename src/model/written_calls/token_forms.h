#pragma once
// Readers for the call forms written with tokens of their own: the tags of
// the open model lines, their special tokens and channel messages.
#include <optional>
#include <string_view>

#include "model/written_calls/form_readers.h"

namespace varnix {

// The token form starting at `at`, when one of the tokens stands there.
std::optional<FormRead> readTokenForm(std::string_view text, size_t at);

// A message to a function on a channel, with or without its tokens:
// <|start|>assistant<|channel|>commentary to=functions.NAME <|constrain|>json<|message|>{…}<|call|>
// Without tokens ("commentary to=functions.NAME json {…}") the form is weak.
std::optional<FormRead> channelMessage(std::string_view text, size_t at);

}  // namespace varnix
