// What an MCP server sends: an event stream whose messages are read as tool
// lists and tool answers, and a project's server list file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "mcp/client.h"
#include "mcp/server_config.h"
#include "mcp/sse_events.h"

using namespace varnix;

namespace {

void readMessage(const json& msg) {
  const json* result = msg.is_object() ? findMember(msg, "result") : nullptr;
  if (result == nullptr) return;
  const McpCallResult r = callResultFromJson(*result);
  if (r.structured && r.text.empty()) fuzz::check(false, "a structured answer always has a text");
  if (const json* tools = findMember(*result, "tools"); tools && tools->is_array()) {
    for (const json& t : *tools) {
      if (auto tool = toolFromJson(t)) {
        fuzz::check(!tool->name.empty(), "a listed tool has a name");
        fuzz::check(tool->inputSchema.is_object(), "a tool's schema is an object");
      }
    }
  }
}

}  // namespace

// The first byte chooses: even, the rest is an event stream; odd, a server list file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view body = fuzz::text(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    SseEvents events;
    size_t start = 0;
    while (start <= body.size()) {
      size_t end = body.find('\n', start);
      if (end == std::string_view::npos) end = body.size();
      if (auto event = events.line(body.substr(start, end - start))) {
        fuzz::check(event->lastId == events.lastId(), "an event carries the last id");
        auto msg = parseJson(event->data);
        if (msg) readMessage(*msg);
      }
      start = end + 1;
    }
    return 0;
  }
  auto file = parseJson(body);
  if (!file) return 0;
  auto servers = serversFromFile(*file, McpOrigin::Project);
  if (!servers) return 0;
  for (const McpServerConfig& s : *servers) {
    fuzz::check(s.Command.empty() != s.Url.empty(), "a server has one form");
    fuzz::check(s.Origin == McpOrigin::Project, "a file's server is the project's");
  }
  return 0;
}
