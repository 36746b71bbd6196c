// The chunk reader and the reply assembled from a stream of event lines.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/utf8.h"
#include "fuzz_check.h"
#include "model/chunk_json.h"
#include "model/reply_stream.h"

using namespace varnix;

namespace {

// Whether strict JSON accepts `s`; nothing where the comparison's parser
// refuses a number beyond a double, which is valid JSON (read as 0 here).
std::optional<bool> strictlyValid(std::string_view s) {
  try {
    (void)json::parse(s);
    return true;
  } catch (const json::out_of_range&) {
    return std::nullopt;
  } catch (const json::exception&) {
    return false;
  }
}

// An upper bound of the nesting depth: every bracket counted.
size_t brackets(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += c == '[' || c == '{';
  return n;
}

void checkDecoded(const Chunk& c) {
  for (const ChunkChoice& choice : c.choices) {
    fuzz::check(isValidUtf8(choice.content) && isValidUtf8(choice.reasoningContent) && isValidUtf8(choice.reasoning) &&
                    isValidUtf8(choice.finishReason),
                "decoded texts are UTF-8");
    for (const ChunkToolPiece& piece : choice.toolCalls) {
      fuzz::check(isValidUtf8(piece.id) && isValidUtf8(piece.name) && isValidUtf8(piece.arguments),
                  "decoded tool pieces are UTF-8");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::text(data, size);

  Chunk chunk;
  const bool read = parseChunk(input, chunk);
  // Apart from repaired characters and the depth limit, exactly strict JSON
  // (the comparison's parser takes a zero byte for the end of its input).
  if (isValidUtf8(input) && brackets(input) <= 500 && input.find('\0') == std::string_view::npos) {
    const std::optional<bool> strict = strictlyValid(input);
    if (strict) fuzz::check(read == *strict, "the chunk reader accepts what strict JSON accepts");
  }
  if (read) checkDecoded(chunk);

  // The same bytes as the lines of one streamed reply.
  Live live = withDefaults({});
  live.Text = [](std::string_view piece) { fuzz::check(isValidUtf8(piece), "text pieces are UTF-8"); };
  ReplyStream stream(live);
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    if (stream.line(input.substr(start, end - start)) != ReplyStream::Next::More) break;
    start = end + 1;
  }
  const Message message = stream.finish();
  fuzz::check(isValidUtf8(message.Content), "the gathered answer is UTF-8");
  fuzz::check(message.Thought.size() <= ReplyStream::kThoughtLimit + kCutMark.size(), "the thought stays cut");
  for (const ToolCall& call : message.ToolCalls) fuzz::check(!call.ID.empty(), "every call has an id");
  return 0;
}
