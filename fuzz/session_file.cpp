// A session file as loaded, its history made safe to send, and saved again.
#include <cstddef>
#include <cstdint>
#include <set>

#include "agent/history_repair.h"
#include "base/json.h"
#include "fuzz_check.h"
#include "store/session.h"

using namespace varnix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto session = decodeSession(fuzz::text(data, size));
  if (!session) return 0;

  // Encoding the loaded session and decoding it again must give an equal session, so any field
  // that encoding drops or decoding changes stops the run.
  auto again = decodeSession(encodeSession(*session));
  fuzz::check(again.has_value(), "a saved session loads");
  fuzz::check(*again == *session, "a session saves and loads unchanged");

  // Repairs the loaded messages rather than the reloaded copy; the result may hold no system
  // message, every call's arguments must be JSON, and each call's ID must be among the tool
  // messages directly after it.
  const std::vector<Message> history = repairHistory(session->Messages);
  for (size_t i = 0; i < history.size(); ++i) {
    const Message& m = history[i];
    fuzz::check(m.Role != "system", "no system message in the history");
    std::set<std::string> answered;
    // Collects the ToolCallIDs of the unbroken run of "tool" messages that follows m; the first
    // message with another role ends the run.
    for (size_t j = i + 1; j < history.size() && history[j].Role == "tool"; ++j) answered.insert(history[j].ToolCallID);
    for (const ToolCall& call : m.ToolCalls) {
      fuzz::check(json::accept(call.Function.Arguments), "call arguments are JSON");
      fuzz::check(answered.contains(call.ID), "every call is answered right after it");
    }
  }
  return 0;
}
