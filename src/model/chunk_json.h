#pragma once
// Reads one chunk of a streamed reply in a single pass without building a
// document: a stream carries tens of thousands of them, and only a few of
// their members matter. Accepts what a strict JSON parser accepts, up to a
// nesting depth of 512, and strings holding bytes that are no UTF-8 (each run
// of them is read as U+FFFD).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnix {

struct ChunkToolPiece {
  int64_t index = 0;
  std::string id;
  std::string name;
  std::string arguments;
};

struct ChunkChoice {
  std::string content;
  std::string reasoningContent;
  std::string reasoning;
  std::vector<ChunkToolPiece> toolCalls;
  std::string finishReason;
};

struct ChunkError {
  // "message" of an error object, or the error itself when it is a text.
  std::string message;
  std::optional<int64_t> numericCode;
  bool textCode = false;
};

struct ChunkProgress {
  int64_t total = 0;
  int64_t cache = 0;
  int64_t processed = 0;
};

struct ChunkUsage {
  int64_t promptTokens = 0;
  int64_t completionTokens = 0;
};

// The members of a chunk that are used; members that are null or of another
// type count as absent. A JSON value that is no object gives an empty chunk.
struct Chunk {
  std::optional<ChunkError> error;
  // "warteschlange" present; its "platz" when that is a number.
  bool queue = false;
  std::optional<int64_t> queuePlace;
  std::optional<ChunkProgress> progress;
  std::optional<ChunkUsage> usage;
  std::optional<double> tokensPerSec;
  std::vector<ChunkChoice> choices;
};

// False when `text` is not exactly one valid JSON value.
bool parseChunk(std::string_view text, Chunk& out);

}  // namespace varnix
