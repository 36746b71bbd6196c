/*
 * Builds the agent and holds its small accessors, most of which hand over to the History member
 * that owns messages, summary, note and ratio. A missing sink is replaced by one that does
 * nothing, so no call site checks for null. A missing client or toolbox gives fallbacks: ask mode,
 * an empty profile and no tool definitions, while Compact fails with the no-model text. push is
 * the only method here that writes a message, and it marks that message as automatic.
 */
#include "agent/agent.h"

#include "agent/pilot.h"
#include "agent/prompts.h"
#include "common/mode.h"
#include "model/client.h"
#include "tools/toolbox.h"

namespace varnix {

namespace {

// Stands in for a missing sink.
class QuietSink final : public Sink {
 public:
  // Every override is empty, so events sent to a missing sink are dropped.
  void Changed() override {}
  void Context(int64_t, int64_t) override {}
  void Discard() override {}
  void Notice(const std::string&) override {}
  void Progress(const std::string&, int64_t) override {}
  void Text(std::string_view) override {}
  void Thought(std::string_view) override {}
  void ToolEnd(const std::string&, const std::string&, bool, const std::vector<std::string>&) override {}
  void ToolOutput(const std::string&, const std::string&) override {}
  void ToolStart(const std::string&, const std::string&, const std::string&, const std::string&,
                 const std::string&) override {}
};

}  // namespace

Agent::Agent(std::shared_ptr<Client> client, std::shared_ptr<Toolbox> tools, std::shared_ptr<Sink> sink,
             std::string system, std::vector<Message> messages)
    : client(std::move(client)),
      tools(std::move(tools)),
      sink(sink ? std::move(sink) : std::make_shared<QuietSink>()),
      system(std::move(system)),
      explorer([this](const varnix::Context& ctx, const std::string& question) { return explore(ctx, question); }),
      history_(std::move(messages), [this] { this->sink->Changed(); }) {}

std::unique_ptr<Agent> NewAgent(std::shared_ptr<Client> client, std::shared_ptr<Toolbox> tools,
                                std::shared_ptr<Sink> sink, std::string system, std::vector<Message> messages) {
  return std::make_unique<Agent>(std::move(client), std::move(tools), std::move(sink), std::move(system),
                                 std::move(messages));
}

std::vector<toolUse> Agent::Uses() const {
  // Returns a copy taken under mu_, because runCalls appends to uses_ while a turn runs.
  std::lock_guard lock(mu_);
  return uses_;
}

// Without a toolbox the mode is ask.
std::string Agent::mode() const { return tools ? tools->Mode() : std::string(kModeAsk); }

// The mode text is appended to the stored prompt on each call, so a mode change shows up in the
// next request.
std::string Agent::systemText() const { return system + std::string(modeText(mode())); }

Profile Agent::profile() const { return client ? client->profile() : Profile{}; }

std::vector<ToolDef> Agent::defs() const { return tools ? tools->Defs() : std::vector<ToolDef>{}; }

std::vector<Message> Agent::Messages() const { return history_.Messages(); }

int64_t Agent::userRequests() const { return history_.userRequests(); }

SummaryState Agent::Summary() const { return history_.Summary(); }

void Agent::reset(std::vector<Message> messages, std::string summary, int64_t upTo) {
  history_.reset(std::move(messages), std::move(summary), upTo);
}

void Agent::setNote(std::string_view text) { history_.setNote(text); }

void Agent::clearNote() { history_.clearNote(); }

// The toolbox may be null; Compact receives it as a raw pointer.
Status Agent::Compact(const Context& ctx, int64_t keep) {
  if (!client) return fail(std::string(kNoModelText));
  return history_.Compact(ctx, keep, *client, tools.get());
}

TokenUse Agent::Usage() const { return history_.Usage(systemText(), profile(), defs()); }

double Agent::ratio() const { return history_.ratio(); }

void Agent::setRatio(double ratio) { history_.setRatio(ratio); }

void Agent::reportContext() {
  const TokenUse use = Usage();
  // Reports the estimated tokens of the next request against the context size.
  sink->Context(use.used, use.size);
}

void Agent::push(pilot& autoPilot, std::string_view hint, std::string_view notice) {
  // The pilot is told first, so it can count its pushes.
  autoPilot.pushed();
  sink->Notice(std::string(notice) + ".");
  Message m;
  m.Role = "user";
  m.Content = "[Hinweis der App: " + std::string(hint) + "]";
  // Auto marks the message as the application's, not the user's own. Example: the hint "X" is
  // stored as "[Hinweis der App: X]".
  m.Auto = true;
  history_.add(std::move(m));
}

}  // namespace varnix
