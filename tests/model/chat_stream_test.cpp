// The streamed reply as servers send it, read through a real HTTP connection.
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "model/chat_fixture.h"
#include "model/errors.h"

namespace varnix {
namespace {

using namespace std::chrono_literals;
using namespace fake;
using testing::Recorder;
using testing::fakeProfile;
using testing::userSays;

// One stream carrying every kind of chunk. The result is checked both in the final message and
// stats and in the exact order of the live callbacks.
TEST(ChatStream, EveryChunkMemberReachesMessageCallbacksAndStats) {
  FakeModelServer server;
  // A chunk with queue information reports queue 0. Its choices are not used: neither "nie" nor
  // "stop" reaches the reply.
  ojson queueWithChoices = {{"warteschlange", {{"platz", 0}}},
                            {"choices", {{{"index", 0}, {"delta", {{"content", "nie"}}}, {"finish_reason", "stop"}}}}};
  // Traced against want: the queue comment and the queue chunk give queue:3 and queue:2, and the
  // three progress chunks give a single read:50. A delta with both reasoning fields is dropped.
  // "spät", which arrives after text, is shown live but not stored in Thought. The broken JSON and
  // the ping event are skipped.
  server.push(Reply::stream({
      comment("horde queue_position=3"),
      queue(2),
      data(queueWithChoices),
      progress(10000, 2000, 6000),
      progress(4000, 0, 1000),
      progress(10000, 0, 10000),
      start(),
      reasoning("Ich "),
      reasoning("denke", "reasoning"),
      delta(ojson{{"reasoning_content", "doppelt"}, {"reasoning", "doppelt"}}),
      text("Hallo "),
      reasoning("spät"),
      toolCall(1, "call_b", "write_file", "{\"pa"),
      toolCall(0, "", "read_file", "{}"),
      toolCall(1, "", "anderer_name", "th\":1}"),
      text("Welt"),
      raw("data: {kaputt\n\n"),
      raw("event: ping\n\n"),
      finish("tool_calls"),
      usage(100, 20, 33.5),
  }));

  Client client(fakeProfile(server));
  Recorder rec;
  const ChatReply r = client.ChatLive(Context(), userSays("Hi"), {}, rec.live());

  ASSERT_FALSE(r.error) << r.error->text();
  EXPECT_EQ(r.finish, "tool_calls");
  EXPECT_EQ(r.message.Role, "assistant");
  EXPECT_EQ(r.message.Content, "Hallo Welt");
  EXPECT_EQ(r.message.Thought, "Ich denke");
  EXPECT_EQ(r.message.ThoughtSec, 0);
  ASSERT_EQ(r.message.ToolCalls.size(), 2u);
  // Tool calls are ordered by arrival, not by index. Index 1 came first with id call_b. A later
  // name for the same index does not replace "write_file", and the argument pieces are joined.
  // Index 0 had no id, so one is generated that starts with "call_" and ends with "_1".
  EXPECT_EQ(r.message.ToolCalls[0], (ToolCall{"call_b", "function", {"write_file", "{\"path\":1}"}}));
  EXPECT_EQ(r.message.ToolCalls[1].Function, (FunctionCall{"read_file", "{}"}));
  EXPECT_TRUE(r.message.ToolCalls[1].ID.starts_with("call_")) << r.message.ToolCalls[1].ID;
  EXPECT_TRUE(r.message.ToolCalls[1].ID.ends_with("_1")) << r.message.ToolCalls[1].ID;
  EXPECT_EQ(r.stats.PromptTokens, 100);
  EXPECT_EQ(r.stats.CompletionTokens, 20);
  EXPECT_DOUBLE_EQ(r.stats.TokensPerSec, 33.5);

  const std::vector<std::string> want = {
      "queue:3",
      "queue:2",
      "queue:0",
      "read:50",
      "thought:Ich ",
      "thought:denke",
      "text:Hallo ",
      "thought:spät",
      "tool:write_file|{\"pa",
      "tool:read_file|{}",
      "tool:write_file|{\"path\":1}",
      "text:Welt",
  };
  EXPECT_EQ(rec.events, want);
}

// Bytes that are not valid UTF-8 cost only a replacement character (EF BF BD). The rest of the
// same chunk, the tool call and the finish reason, is still used. A later timings chunk without a
// rate resets TokensPerSec to 0.
TEST(ChatStream, ACharacterCutApartCostsOnlyItself) {
  FakeModelServer server;
  // The text, a tool-call piece and the finish reason in one chunk whose
  // bytes are no valid UTF-8; then timings without a rate.
  server.push(Reply::stream({
      usage(10, 2, 33.5),
      raw("data: {\"choices\":[{\"delta\":{\"content\":\"Gr\xFC\xDF\",\"tool_calls\":[{\"index\":0,\"id\":\"c1\","
          "\"function\":{\"name\":\"read_file\",\"arguments\":\"{\\\"path\\\":\\\"a\xE4.txt\\\"}\"}}]},"
          "\"finish_reason\":\"tool_calls\"}]}\n\n"),
      data(ojson{{"choices", ojson::array()}, {"timings", {{"predicted_n", 2}}}}),
  }));
  Client client(fakeProfile(server));
  const ChatReply r = client.Chat(Context(), userSays("Hi"), {}, nullptr);
  ASSERT_FALSE(r.error) << r.error->text();
  EXPECT_EQ(r.message.Content, "Gr\xEF\xBF\xBD");
  ASSERT_EQ(r.message.ToolCalls.size(), 1u);
  EXPECT_EQ(r.message.ToolCalls[0].Function.Arguments, "{\"path\":\"a\xEF\xBF\xBD.txt\"}");
  EXPECT_EQ(r.finish, "tool_calls");
  EXPECT_EQ(r.stats.TokensPerSec, 0.0) << "an earlier rate does not stand for later timings";
}

TEST(ChatStream, ThoughtSecondsAreRoundedAndLongReasoningIsCut) {
  FakeModelServer server;
  // 600 ms of reasoning rounds to ThoughtSec 1.
  server.push(Reply::stream({reasoning("kurz"), text("a").after(600ms), finish("stop")}));
  // 59 999 ASCII bytes, then a two-byte character across the cut.
  server.push(Reply::stream({reasoning(std::string(59999, 'a')), reasoning("ää"), reasoning(std::string(5000, 'b')),
                             text("x"), finish("stop")}));
  Client client(fakeProfile(server));

  const ChatReply slow = client.Chat(Context(), userSays("Hi"), {}, nullptr);
  ASSERT_FALSE(slow.error);
  EXPECT_EQ(slow.message.ThoughtSec, 1);

  const ChatReply cut = client.Chat(Context(), userSays("Hi"), {}, nullptr);
  ASSERT_FALSE(cut.error);
  // The character that would straddle the cut is dropped whole, and kCutMark follows. Reasoning
  // that arrives after the cut is not appended.
  EXPECT_EQ(cut.message.Thought, std::string(59999, 'a') + std::string(kCutMark));
}

// How the stream ends decides success. A [DONE] or a finish reason is enough. A stream with
// neither, a broken connection, a plain non-stream completion, or a line over 16 MiB gives
// kBrokenOffText, keeping the text already received. A line of exactly 16 MiB is still read, as
// are CRLF endings and a chunk split across two writes 50 ms apart.
TEST(ChatStream, HowTheStreamEndsDecidesSuccess) {
  const std::string broken(kBrokenOffText);
  const ojson plainCompletion = {
      {"id", "chatcmpl-1"},
      {"object", "chat.completion"},
      {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", "Hallo"}}}, {"finish_reason", "stop"}}}}};
  struct Case {
    const char* name;
    Reply reply;
    std::string error;  // "" for success
    std::string finish;
    std::string content;
  } cases[] = {
      {"done without finish reason", Reply::stream({text("x")}), "", "", "x"},
      {"neither done nor finish reason", Reply::withoutDone({text("x")}), broken, "", "x"},
      {"finish reason without done", Reply::withoutDone({text("x"), finish("length")}), "", "length", "x"},
      {"cut off mid-answer", Reply::cutOff({text("hal"), text("b")}), broken, "", "halb"},
      {"server ignores stream", Reply::plain(plainCompletion), broken, "", ""},
      {"line over 16 MiB", Reply::stream({text("a"), raw("data: " + std::string(17 << 20, 'x') + "\n\n"), finish("stop")}),
       broken, "", "a"},
      {"line just under 16 MiB is read",
       Reply::stream({raw(": " + std::string((16 << 20) - 2, 'x') + "\n"), text("b"), finish("stop")}), "", "stop", "b"},
      {"CRLF lines and a line split across writes",
       Reply::stream({raw(": ok\r\n\r\n"), raw(text("zu").bytes.substr(0, 30)),
                      raw(text("zu").bytes.substr(30)).after(50ms), raw(finish("stop").bytes + "\r\n")}),
       "", "stop", "zu"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModelServer server;
    server.push(c.reply);
    Client client(fakeProfile(server));
    const ChatReply r = client.Chat(Context(), userSays("Hi"), {}, nullptr);
    EXPECT_EQ(r.error ? r.error->text() : "", c.error);
    EXPECT_EQ(r.finish, c.finish);
    EXPECT_EQ(r.message.Content, c.content);
  }
}

// An error chunk mid-stream ends the reply and keeps the text before it, not after. A numeric code
// becomes the ApiError's Status with the message as Body. A text code gives Status 0, is exposed
// through errorCode, and maps to its own user text. Both are retryable.
TEST(ChatStream, ErrorChunksWithNumericAndTextCodes) {
  FakeModelServer server;
  server.push(Reply::stream({text("Teil"), error("upstream kaputt", 502), text("nie")}));
  server.push(Reply::stream({error("no worker answered", "queue_unavailable")}));
  Client client(fakeProfile(server));

  const ChatReply numeric = client.Chat(Context(), userSays("Hi"), {}, nullptr);
  ASSERT_TRUE(numeric.error);
  const ApiError* api = apiErrorOf(*numeric.error);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Status, 502);
  EXPECT_EQ(api->Body, "upstream kaputt");
  EXPECT_EQ(numeric.error->text(), "Server-Fehler HTTP 502: upstream kaputt");
  EXPECT_EQ(numeric.message.Content, "Teil");
  EXPECT_TRUE(retryable(*numeric.error));

  const ChatReply text = client.Chat(Context(), userSays("Hi"), {}, nullptr);
  ASSERT_TRUE(text.error);
  EXPECT_EQ(apiErrorOf(*text.error)->Status, 0);
  EXPECT_EQ(errorCode(*text.error), "queue_unavailable");
  EXPECT_EQ(text.error->text(),
            "Die AI Horde hat gerade nicht rechtzeitig geantwortet. Versuch es noch einmal oder wähl ein anderes Modell.");
  EXPECT_TRUE(retryable(*text.error));
}

// A 503 with a JSON body shows the extracted message and "Retry-After: 20" gives 20 s. A 10
// 000-byte 500 body is cut to 4096 bytes, an HTTP-date Retry-After reads as 0 s, and that error is
// not retryable.
TEST(ChatStream, ErrorStatusKeepsBodyHeadAndRetryAfter) {
  FakeModelServer server;
  server.push(Reply::status(503, R"({"error":{"message":"busy","code":503}})", {{"Retry-After", "20"}}));
  server.push(Reply::status(500, std::string(10000, 'z'), {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}));
  Client client(fakeProfile(server));

  const ChatReply busy = client.Chat(Context(), userSays("Hi"), {}, nullptr);
  ASSERT_TRUE(busy.error);
  const ApiError* api = apiErrorOf(*busy.error);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Status, 503);
  EXPECT_EQ(api->RetryAfter, 20s);
  EXPECT_EQ(busy.error->text(), "Server-Fehler HTTP 503: busy");
  EXPECT_TRUE(retryable(*busy.error));
  EXPECT_TRUE(busy.message.Content.empty());

  const ChatReply big = client.Chat(Context(), userSays("Hi"), {}, nullptr);
  ASSERT_TRUE(big.error);
  EXPECT_EQ(apiErrorOf(*big.error)->Body.size(), 4096u);
  EXPECT_EQ(apiErrorOf(*big.error)->RetryAfter, 0s);
  EXPECT_FALSE(retryable(*big.error));
}

}  // namespace
}  // namespace varnix
