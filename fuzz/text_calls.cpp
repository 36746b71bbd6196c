// Tool calls written into an answer, read as the agent reads them.
#include <cstddef>
#include <cstdint>

#include "base/json.h"
#include "fuzz_check.h"
#include "model/fix_args.h"
#include "model/written_calls/text_calls.h"

using namespace varnix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TextCalls found = textCalls(fuzz::text(data, size));
  for (const ToolCall& call : found.Calls) {
    const FixedArgs fixed = fixArgs(call.Function.Name, call.Function.Arguments);
    fuzz::check(json::accept(fixed.Arguments), "repaired arguments are JSON");
  }
  return 0;
}
