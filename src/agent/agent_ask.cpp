// One model step of a turn: compaction when due, the request within the
// budget, the streamed call with its retries, calls written as text.
#include <fmt/format.h>

#include "agent/agent_turn.h"
#include "agent/context_fit.h"
#include "agent/message_size.h"
#include "agent/retry_wait.h"
#include "base/trim.h"
#include "model/written_calls/call_id.h"
#include "model/client.h"
#include "model/errors.h"
#include "model/written_calls/hold_filter.h"
#include "model/written_calls/text_calls.h"
#include "tools/toolbox.h"

namespace varnix {

namespace {

// An empty assistant message with the error.
ChatReply failed(Error err) {
  ChatReply reply;
  reply.message.Role = "assistant";
  reply.error = std::move(err);
  return reply;
}

// A call written only into the thought, with nothing in the answer: some
// models end their reasoning with the call and answer with nothing. The
// thought stays as it was; it is what the model thought.
TextCalls calledInThought(const Message& m) {
  if (!trimSpace(m.Content).empty() || m.Thought.empty()) return {};
  return textCalls(m.Thought);
}

// Turns tool calls the model wrote into its text into proper calls, or
// releases the held text when there are none.
void recoverWrittenCalls(ChatReply& reply, holdFilter& hold) {
  Message& m = reply.message;
  TextCalls written = textCalls(m.Content);
  if (!m.ToolCalls.empty()) {
    if (written.Text != m.Content) {
      m.Content = std::move(written.Text);
    } else {
      hold.flush();
    }
    return;
  }
  if (written.Failure && reply.finish != "length") {
    m.Content = std::move(written.Text);
    ToolCall incomplete;
    incomplete.ID = newCallID(0);
    incomplete.Type = "function";
    incomplete.Function.Name = std::string(kIncompleteCallName);
    incomplete.Function.Arguments = "{}";
    m.ToolCalls.push_back(std::move(incomplete));
  } else if (!written.Calls.empty()) {
    m.Content = std::move(written.Text);
    m.ToolCalls = std::move(written.Calls);
  } else if (TextCalls thought = calledInThought(m); !thought.Calls.empty()) {
    m.ToolCalls = std::move(thought.Calls);
  } else {
    hold.flush();
  }
}

}  // namespace

ChatReply Agent::ask(const Context& ctx) {
  if (!client) return failed(Error(std::string(kNoModelText)));
  bool shrunk = false;
  int retries = 0;
  while (true) {
    const std::vector<ToolDef> toolDefs = defs();
    const std::string systemPrompt = systemText();
    const Profile cfg = client->profile();
    const int64_t room = history_.budget(cfg, toolDefs);

    if (const int64_t keep = history_.compactionKeep(systemPrompt, cfg, room); keep > 0) {
      sink->Notice("Der Verlauf wird lang. Ältere Teile werden zusammengefasst …");
      sink->Flush();
      Status compacted = history_.Compact(ctx, keep, *client, tools.get());
      if (!compacted && !ctx.done()) {
        sink->Notice("Zusammenfassen hat nicht geklappt, ältere Ergebnisse werden nur gekürzt: " +
                     compacted.error().text());
      }
    }

    const std::vector<Message> sent = fitContext(history_.request(systemPrompt, cfg), room);
    holdFilter hold([this](std::string_view piece) { sink->Text(piece); });
    sink->Flush();
    ChatReply reply = client->ChatLive(ctx, sent, toolDefs, live([&hold](std::string_view piece) { hold.add(piece); }));

    if (reply.error) {
      if (ctx.done()) {
        hold.flush();
        reply.error = ctx.err().value_or(cancelledError());
        return reply;
      }
      if (contextFull(*reply.error) && !shrunk) {
        shrunk = true;
        history_.lowerRatio();
        sink->Discard();
        continue;
      }
      if (retryable(*reply.error) && retries < kMaxRetries) {
        const auto wait = retryWait(backoff, retries, *reply.error);
        ++retries;
        sink->Discard();
        sink->Notice(fmt::format("Verbindung gestört, neuer Versuch {} von {} …", retries, kMaxRetries));
        if (ctx.wait(wait)) return failed(ctx.err().value_or(cancelledError()));
        continue;
      }
      hold.flush();
      return reply;
    }

    Last = reply.stats;
    history_.learn(messagesSize(sent) + defsSize(toolDefs), reply.stats);
    recoverWrittenCalls(reply, hold);
    return reply;
  }
}

}  // namespace varnix
