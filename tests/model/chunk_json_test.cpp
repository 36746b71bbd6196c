/*
 * Tests parseChunk, which reads one streamed chat chunk into a Chunk. Its accept-or-refuse answer
 * must match json::accept case for case. Bytes inside strings that are not valid UTF-8 are
 * replaced instead of failing the chunk, nesting past a depth limit is refused, and members of
 * unexpected types are skipped. The loops use a fresh Chunk per case, while the later tests reuse
 * one Chunk across calls and so also check that each parse clears what the previous one set.
 */
#include "model/chunk_json.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace varnix {
namespace {

// The chunk reader accepts and refuses exactly what a strict JSON parser does.
TEST(ChunkJson, AcceptsWhatStrictJsonAccepts) {
  // Only agreement with json::accept is asserted, not which way each case goes. The refused marker
  // groups trailing commas, leading zeros, incomplete numbers and literals, bad escapes, lone or
  // mismatched surrogates, raw control characters, content after the value and stray bytes outside
  // a string.
  const std::string cases[] = {
      "{}",
      " { } ",
      "[]",
      "5",
      "-0.5e+3",
      "\"text\"",
      "null",
      "true",
      R"({"a":[1,2,{"b":null}],"c":"\u00e4\ud83d\ude00\n\t\\\"\/"})",
      R"({"choices":[{"delta":{"content":"ä😀"}}]})",
      "{\"k\":\"\xC3\xA4\"}",
      // refused:
      "",
      "{",
      "{\"a\":1,}",
      "[1,]",
      "{\"a\" 1}",
      "{a:1}",
      "{\"a\":01}",
      "{\"a\":1.}",
      "{\"a\":.5}",
      "{\"a\":-}",
      "{\"a\":1e}",
      "{\"a\":+1}",
      "{\"a\":tru}",
      "{\"a\":nul}",
      "{\"a\":\"unterminated}",
      "{\"a\":\"bad \\x escape\"}",
      "{\"a\":\"\\u12\"}",
      "{\"a\":\"\\ud800\"}",
      "{\"a\":\"\\udc00\"}",
      "{\"a\":\"\\ud800\\u0041\"}",
      "{\"a\":\"raw\tcontrol\"}",
      "{} {}",
      "{}x",
      "{\"a\":1}}",
      "[1 2]",
      "\xFF",
      "{\"a\":\xC3\xA4}",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    Chunk chunk;
    // Comparing against json::accept rather than a fixed bool fails any case where the two parsers
    // disagree.
    EXPECT_EQ(parseChunk(text, chunk), json::accept(text));
  }
}

// A server that cuts a character apart loses nothing else of the chunk.
TEST(ChunkJson, BytesThatAreNoUtf8BecomeReplacementCharacters) {
  // Each raw sequence is expected to read as the read column, where these three bytes stand in for
  // what could not be decoded.
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string raw;
    std::string read;
  } cases[] = {
      {"a\xC3", "a" + fffd},
      {"\xC3" "b", fffd + "b"},
      {"\xC0\xAF", fffd},
      {"\xED\xA0\x80x", fffd + "x"},
      {"\xF4\x90\x80\x80", fffd},
      {"\xFF\xFE\xC3\xA4\xFF", fffd + "\xC3\xA4" + fffd},
      {"\xE2\x82", fffd},
      {"ok\\n\x80", "ok\n" + fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    Chunk chunk;
    // The raw bytes go both into content and, one escaping level deeper, into the tool call's
    // arguments. An unrelated member name also carries an odd byte, so the assertions show that
    // none of these positions spoils the rest of the chunk.
    const std::string text = "{\"choices\":[{\"delta\":{\"content\":\"" + c.raw + "\",\"tool_calls\":[{\"index\":0," +
                             "\"function\":{\"name\":\"read_file\",\"arguments\":\"{\\\"p\\\":\\\"" + c.raw + "\\\"}\"}}]}," +
                             "\"finish_reason\":\"tool_calls\"}],\"x\xFF\":1}";
    ASSERT_TRUE(parseChunk(text, chunk));
    ASSERT_EQ(chunk.choices.size(), 1u);
    EXPECT_EQ(chunk.choices[0].content, c.read);
    ASSERT_EQ(chunk.choices[0].toolCalls.size(), 1u);
    // Arguments compare after one level of JSON unescaping, so the escaped quotes come back as
    // plain quotes around the replaced text.
    EXPECT_EQ(chunk.choices[0].toolCalls[0].arguments, "{\"p\":\"" + c.read + "\"}");
    EXPECT_EQ(chunk.choices[0].finishReason, "tool_calls");
  }
}

TEST(ChunkJson, NestingDeeperThanTheLimitIsRefused) {
  Chunk chunk;
  // The exact limit is not pinned here: the test only requires that 500 nested arrays parse and
  // that 100000 are refused.
  const std::string fine = "{\"x\":" + std::string(500, '[') + std::string(500, ']') + "}";
  EXPECT_TRUE(parseChunk(fine, chunk));
  const std::string deep = "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(parseChunk(deep, chunk));
}

TEST(ChunkJson, ReadsTheMembersThatMatterAndIgnoresOtherTypes) {
  Chunk c;
  // A string where a choice object belongs is skipped, leaving two choices. A non-object delta
  // leaves content empty, but finish_reason is still read. Null and numeric reasoning fields give
  // empty strings, and unknown members such as extra, even one holding a nested choices, are
  // ignored.
  ASSERT_TRUE(parseChunk(R"({
    "id": "x", "extra": {"deep": [1, {"choices": 5}]},
    "choices": [
      {"index": 0, "delta": {"role": "assistant", "content": "Hal\u006co", "reasoning_content": null, "reasoning": 7,
                             "tool_calls": [{"index": 2, "id": "c2", "type": "function", "function": {"name": "f", "arguments": "{}"}},
                                            {"index": 1.9, "function": "kein Objekt"}, null]},
       "finish_reason": null},
      "kein Objekt",
      {"delta": "kein Objekt", "finish_reason": "stop"}
    ],
    "usage": {"prompt_tokens": 12, "completion_tokens": 3.7, "total_tokens": 15},
    "timings": {"predicted_per_second": 41.5, "predicted_n": 3},
    "prompt_progress": {"total": 9000, "cache": 1000, "processed": 5000, "time_ms": 3}
  })", c));
  EXPECT_FALSE(c.error);
  EXPECT_FALSE(c.queue);
  ASSERT_EQ(c.choices.size(), 2u);
  EXPECT_EQ(c.choices[0].content, "Hallo");
  EXPECT_EQ(c.choices[0].reasoningContent, "");
  EXPECT_EQ(c.choices[0].reasoning, "");
  ASSERT_EQ(c.choices[0].toolCalls.size(), 3u);
  EXPECT_EQ(c.choices[0].toolCalls[0].index, 2);
  EXPECT_EQ(c.choices[0].toolCalls[0].id, "c2");
  EXPECT_EQ(c.choices[0].toolCalls[0].name, "f");
  EXPECT_EQ(c.choices[0].toolCalls[0].arguments, "{}");
  // An index of 1.9 is truncated to 1, and a function that is no object leaves the name empty. The
  // null tool call still yields an entry, with index 0.
  EXPECT_EQ(c.choices[0].toolCalls[1].index, 1);
  EXPECT_EQ(c.choices[0].toolCalls[1].name, "");
  EXPECT_EQ(c.choices[0].toolCalls[2].index, 0);
  EXPECT_EQ(c.choices[0].finishReason, "");
  EXPECT_EQ(c.choices[1].content, "");
  EXPECT_EQ(c.choices[1].finishReason, "stop");
  ASSERT_TRUE(c.usage);
  EXPECT_EQ(c.usage->promptTokens, 12);
  // Fractional token counts are truncated, so 3.7 reads as 3.
  EXPECT_EQ(c.usage->completionTokens, 3);
  ASSERT_TRUE(c.tokensPerSec);
  EXPECT_DOUBLE_EQ(*c.tokensPerSec, 41.5);
  ASSERT_TRUE(c.progress);
  EXPECT_EQ(c.progress->processed, 5000);

  // Reusing c shows that each parse starts from scratch. A null usage and a non-object timings
  // leave both optionals empty, and choices given as an object leaves the list empty. The
  // warteschlange member sets queue and queuePlace.
  ASSERT_TRUE(parseChunk(R"({"usage": null, "timings": [], "choices": {}, "warteschlange": {"platz": 4}})", c));
  EXPECT_FALSE(c.usage);
  EXPECT_FALSE(c.tokensPerSec);
  EXPECT_TRUE(c.choices.empty());
  EXPECT_TRUE(c.queue);
  EXPECT_EQ(c.queuePlace, 4);

  ASSERT_TRUE(parseChunk(R"({"timings": {"predicted_n": 3, "predicted_per_second": null}})", c));
  // EXPECT_EQ against 0.0 holds only when the optional has a value. So a timings object with a
  // null rate yields an engaged zero, unlike the array timings above, which left it empty.
  EXPECT_EQ(c.tokensPerSec, 0.0) << "timings without the rate report none";
}

TEST(ChunkJson, ErrorForms) {
  Chunk c;
  // A numeric code fills numericCode and leaves textCode empty; the next case shows that a string
  // code does the reverse.
  ASSERT_TRUE(parseChunk(R"({"error": {"message": "m", "code": 503}})", c));
  ASSERT_TRUE(c.error);
  EXPECT_EQ(c.error->message, "m");
  EXPECT_EQ(c.error->numericCode, 503);
  EXPECT_FALSE(c.error->textCode);

  ASSERT_TRUE(parseChunk(R"({"error": {"code": "queue_unavailable", "message": "m"}})", c));
  EXPECT_TRUE(c.error->textCode);
  EXPECT_FALSE(c.error->numericCode);

  // A bare string as error becomes the message.
  ASSERT_TRUE(parseChunk(R"({"error": "nur Text"})", c));
  EXPECT_EQ(c.error->message, "nur Text");

  // A null error counts as no error, and it clears the one left from the previous parse.
  ASSERT_TRUE(parseChunk(R"({"error": null, "choices": []})", c));
  EXPECT_FALSE(c.error);

  // A numeric code beyond the int64 range saturates to INT64_MAX instead of failing the parse.
  ASSERT_TRUE(parseChunk(R"({"error": {"code": 1e300}})", c));
  EXPECT_EQ(c.error->numericCode, INT64_MAX);
}

}  // namespace
}  // namespace varnix
