#pragma once
// Readers for one written form each, starting at a given position of a reply.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/written_calls/call_heads.h"

namespace varnix {

struct FormCall {
  std::string name;
  // The arguments as JSON text.
  std::string args;
};

struct FormRead {
  std::vector<FormCall> calls;
  // Just past the form.
  size_t end = 0;
  // Written with tokens that only ever open a call.
  bool strong = false;
  // "Observation:" may follow (the ReAct loop's own next line).
  bool observationMayFollow = false;
  // The tool of a call the text ended inside; the form is then incomplete.
  std::string cutName;
};

// The form starting at `at` in `text`, read by whichever reader fits there.
// `place` tells where the forms without tokens of their own may start; those
// are read only where callHead sees a call start.
std::optional<FormRead> readForm(std::string_view text, size_t at, LinePlace place);

}  // namespace varnix
