#pragma once
// The agent of one session: runs a user request (a turn) as a loop of model
// calls and tool calls until the model answers with text only and the pilot
// sees no reason to push it on, or a limit, a guard or the user ends it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/history.h"
#include "agent/sink.h"
#include "base/context.h"
#include "base/error.h"
#include "common/message.h"
#include "common/tool_use.h"
#include "model/chat_types.h"
#include "tools/tool_result.h"

namespace varnix {

class Client;
class Toolbox;
struct pilot;

// An agent asked to work before the application gave it a model client.
inline constexpr std::string_view kNoModelText = "Kein Modell eingerichtet. Bitte in den Einstellungen eines wählen.";

using Explorer = std::function<Result<std::string>(const Context&, const std::string&)>;

class Agent {
 public:
  static constexpr int64_t kMaxSteps = 400;
  static constexpr std::chrono::steady_clock::duration kBackoff = std::chrono::seconds(1);

  // The history is repaired before use; a missing sink reports nowhere.
  Agent(std::shared_ptr<Client> client, std::shared_ptr<Toolbox> tools, std::shared_ptr<Sink> sink,
        std::string system, std::vector<Message> messages);
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Replaced by the application whenever it refreshes the agent (never during a turn).
  std::shared_ptr<Client> client;
  std::shared_ptr<Toolbox> tools;
  std::shared_ptr<Sink> sink;
  // The system prompt without the mode text.
  std::string system;
  // Step allowance of a turn (five times as many with `Auto`).
  int64_t MaxSteps = kMaxSteps;
  // Automatic continuation is on.
  bool Auto = false;
  // Figures of the last successful model call.
  Stats Last;
  // First wait before a retry; it doubles up to eight times this.
  std::chrono::steady_clock::duration backoff = kBackoff;
  // Sends a read-only second agent through the project (`explore` unless
  // replaced); every turn installs it into a full toolbox.
  Explorer explorer;

  // Runs one turn. Returns the context's error when the user stopped it, or
  // an error whose text is shown to the user.
  Status Turn(const Context& ctx, const std::string& text, std::vector<std::string> pictures = {});
  // The tool calls of the current (or last) turn.
  std::vector<toolUse> Uses() const;
  // Sends the explorer with the question; its answer, or why there is none.
  Result<std::string> explore(const Context& ctx, const std::string& question);

  // One model step: compaction when due, the request cut to the budget, the
  // streamed call with its retries, tool calls written as text recovered.
  ChatReply ask(const Context& ctx);
  // The callbacks of one streamed step; answer text goes to `textOut`.
  Live live(std::function<void(std::string_view)> textOut);

  // The system prompt with the text of the toolbox's current mode.
  std::string systemText() const;

  std::vector<Message> Messages() const;
  HistoryTail since(uint64_t generation, size_t from) const { return history_.since(generation, from); }
  // The user's own messages (not the application's) in the history.
  int64_t userRequests() const;
  SummaryState Summary() const;
  void reset(std::vector<Message> messages, std::string summary, int64_t upTo);
  void setNote(std::string_view text);
  void clearNote();
  // Summarises the history before the last `keep` bytes.
  Status Compact(const Context& ctx, int64_t keep);
  // Estimated tokens of the next request, and the context size.
  TokenUse Usage() const;
  double ratio() const;
  void setRatio(double ratio);

 private:
  struct TurnRun;

  Status runTurn(const Context& ctx, TurnRun& run);
  // Checks and repairs the calls of a reply; the error noted for each.
  std::vector<std::optional<Error>> checkCalls(Message& reply, std::string_view finish) const;
  void runCalls(const Context& ctx, TurnRun& run, const Message& reply,
                const std::vector<std::optional<Error>>& noted);
  ToolResult runCall(const Context& ctx, const ToolCall& call, const std::optional<Error>& noted,
                     const std::string& id);
  // Sends a hint to the model as an automatic user message.
  void push(pilot& autoPilot, std::string_view hint, std::string_view notice);
  void reportContext();
  Profile profile() const;
  std::vector<ToolDef> defs() const;
  std::string mode() const;

  // Guards `uses_`; the history has its own lock. Neither is held across a
  // model call, a tool call or a sink call.
  mutable std::mutex mu_;
  History history_;
  std::vector<toolUse> uses_;
  // Tool calls made by this agent so far; numbers the ids the window shows.
  int64_t calls_ = 0;
};

std::unique_ptr<Agent> NewAgent(std::shared_ptr<Client> client, std::shared_ptr<Toolbox> tools,
                                std::shared_ptr<Sink> sink, std::string system, std::vector<Message> messages);

}  // namespace varnix
