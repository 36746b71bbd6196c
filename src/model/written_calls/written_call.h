#pragma once
// Readers for one tool call that a model wrote into its answer text.
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace varnix {

struct WrittenCall {
  std::string Name;
  // The arguments as JSON text.
  std::string Arguments;
  // The text after the call; a view into the text that was read.
  std::string_view Rest;
  // Set when a call was started but cannot be read ("unvollständiger Aufruf").
  std::optional<Error> Failure;
};

// Reads a JSON call {"name": ..., "arguments": ...} (or "parameters") from the
// start of `text`, up to "</tool_call>" when present, else to the end. The
// arguments keep the text they were written with; absent ones are "{}".
WrittenCall jsonCall(std::string_view text);

// Reads "<function=NAME>" with "<parameter=KEY>VALUE</parameter>" blocks and
// "</function>" from the start of `text`; the values become the string
// members of the arguments object.
WrittenCall xmlCall(std::string_view text);

}  // namespace varnix
