#pragma once
// The script of the fake model server program, a JSON file:
//
//   {
//     "replies": [ reply, ... ],          chat replies, served in order
//     "models": ["id", ...],              optional; GET /v1/models lists these
//     "props": {"n_ctx": 8192, "vision": false}   optional; GET /props
//   }
//
//   reply: {"stream": [step, ...], "done": true, "cut": false}
//            "done" false ends the body without "data: [DONE]"; "cut" true
//            breaks the connection off after the steps
//        | {"answer": "text"}             start, text, finish "stop", usage
//        | {"status": 503, "headers": {"Retry-After": "2"}, "body": "text" or JSON}
//        | {"silence_ms": 1000}           no byte for that long, then the connection ends
//        | {"json": {...}}                status 200 with one plain JSON body
//
//   step (each may carry "delay_ms": wait before it is written):
//          {"text": "..."} | {"reasoning": "...", "member": "reasoning"}
//        | {"tool": {"index": 0, "id": "call_1", "name": "read_file", "arguments": "{\"pa"}}
//        | {"finish": "stop"} | {"usage": {"prompt": 10, "completion": 5, "per_second": 40.0}}
//        | {"progress": {"total": 9000, "cache": 0, "processed": 3000}} | {"queue": 2}
//        | {"error": {"message": "...", "code": 500 or "text"}} | {"comment": "keep-alive"}
//        | {"start": true} | {"data": {chunk}} | {"raw": "bytes as they are"}
#include <filesystem>
#include <optional>
#include <vector>

#include "base/error.h"
#include "fakes/fake_model.h"

namespace varnix::fake {

struct Script {
  std::vector<Reply> replies;
  std::optional<std::vector<std::string>> models;
  std::optional<ojson> props;
};

Result<Reply> replyFromJson(const ojson& j);
Result<std::vector<Reply>> repliesFromJson(const ojson& list);
Result<Script> scriptFromJson(const ojson& j);
Result<Script> loadScript(const std::filesystem::path& path);
// Queues the replies and sets the fact endpoints the script names.
void apply(Script script, FakeModelServer& server);

}  // namespace varnix::fake
