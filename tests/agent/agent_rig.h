/*
 * Builds a complete agent for tests: a Toolbox rooted in a temporary folder, a Client aimed at the
 * fake model server, and a RecordingSink that logs every report under a mutex. A test queues
 * scripted replies with server.push, usually built by callsReply and textReply, runs turn, and
 * then checks the files, the agent's history, the requests the server recorded and the sink's
 * logs. Permission questions are answered from the rig's decision field, which is read again for
 * each question. expectSendable checks that a history pairs every tool call with an answer and
 * that repairHistory leaves it unchanged.
 */
#pragma once
// An agent with a real toolbox on a temporary folder, talking to the fake
// model server, and a sink that records every report.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "agent/history_repair.h"
#include "fakes/fake_model.h"
#include "model/client.h"
#include "support/temp_dir.h"
#include "tools/background/background.h"
#include "tools/shell.h"
#include "tools/toolbox.h"

namespace varnix::testing {

// Copy of one ToolEnd report, kept so that results and failure flags can be checked per call, in
// order.
struct ToolEndReport {
  std::string id;
  std::string result;
  bool failed = false;
  std::vector<std::string> pictures;
};

struct ToolStartReport {
  std::string id;
  std::string name;
  std::string label;
  std::string summary;
  std::string arguments;
};

// Every override appends a (kind, text) pair to events_, and ToolStart and ToolEnd also keep their
// full reports. All access takes mu_, because reports arrive from the turn's task while the test
// or another thread reads them.
class RecordingSink final : public Sink {
 public:
  // Runs on the turn's task when a tool call starts, e.g. to stop the turn.
  std::function<void(const ToolStartReport&)> onToolStart;

  void Changed() override { record("changed", ""); }
  void Context(int64_t used, int64_t size) override {
    record("context", std::to_string(used) + "/" + std::to_string(size));
  }
  void Discard() override { record("discard", ""); }
  void Notice(const std::string& text) override { record("notice", text); }
  void Progress(const std::string& text, int64_t number) override {
    record("progress", text + "|" + std::to_string(number));
  }
  void Text(std::string_view piece) override { record("text", std::string(piece)); }
  void Thought(std::string_view piece) override { record("thought", std::string(piece)); }
  void ToolEnd(const std::string& id, const std::string& result, bool failed,
               const std::vector<std::string>& pictures) override {
    {
      // This has its own lock scope because record takes mu_ again, and std::mutex is not
      // recursive.
      std::lock_guard lock(mu_);
      ends_.push_back({id, result, failed, pictures});
    }
    record("toolEnd", id);
  }
  void ToolOutput(const std::string& id, const std::string& text) override { record("toolOutput", id + "|" + text); }
  void ToolStart(const std::string& id, const std::string& name, const std::string& label, const std::string& summary,
                 const std::string& arguments) override {
    ToolStartReport report{id, name, label, summary, arguments};
    {
      std::lock_guard lock(mu_);
      starts_.push_back(report);
    }
    record("toolStart", id);
    // The callback runs after the lock is released, so it may call of, starts or ends without
    // deadlocking.
    if (onToolStart) onToolStart(report);
  }

  // The texts of all reports of one kind, in order.
  std::vector<std::string> of(const std::string& kind) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [k, text] : events_) {
      if (k == kind) out.push_back(text);
    }
    return out;
  }
  // Every report as "kind:text", in order.
  std::vector<std::string> all() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [k, text] : events_) out.push_back(k + ":" + text);
    return out;
  }
  // No lock is taken here, because of takes it for each call.
  std::string text() const {
    std::string out;
    for (const std::string& piece : of("text")) out += piece;
    return out;
  }
  std::vector<ToolEndReport> ends() const {
    std::lock_guard lock(mu_);
    return ends_;
  }
  std::vector<ToolStartReport> starts() const {
    std::lock_guard lock(mu_);
    return starts_;
  }

 private:
  void record(std::string kind, std::string text) {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::move(kind), std::move(text));
  }

  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<ToolEndReport> ends_;
  std::vector<ToolStartReport> starts_;
};

// contextTokens becomes the window size that Usage reports; the default 32768 is the value the
// state tests expect.
inline Profile rigProfile(const fake::FakeModelServer& server, int64_t contextTokens = 32768) {
  Profile p;
  p.Name = "Test";
  p.BaseURL = server.baseURL();
  p.Model = "fake-model";
  p.MaxTokens = 4096;
  p.ContextTokens = contextTokens;
  return p;
}

struct AgentRig {
  fake::FakeModelServer server;
  TempDir dir;
  std::shared_ptr<Toolbox> tools = std::make_shared<Toolbox>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  // agent is declared last, so it is built after the server, folder, toolbox and sink it uses, and
  // destroyed before them.
  std::unique_ptr<Agent> agent;
  // The answer to every permission question.
  Decision decision = Decision::Once;

  explicit AgentRig(int64_t contextTokens = 32768, std::vector<Message> history = {}) {
    tools->Root = dir.path().string();
    tools->Shell = defaultShell();
    tools->Bg = std::make_shared<Background>();
    // The lambda captures this and reads decision for each question, so a test may set decision
    // after construction, as ARefusedPermissionEndsThePushing does.
    tools->Ask = [this](const PermRequest&) { return PermAnswer{decision, ""}; };
    // Every rig starts in "auto" mode; tests switch it with SetMode.
    tools->SetMode("auto");
    agent = NewAgent(std::make_shared<Client>(rigProfile(server, contextTokens)), tools, sink, "Du bist ein Test.",
                     std::move(history));
    // Keeps any retry wait down to a millisecond.
    agent->backoff = std::chrono::milliseconds(1);
  }

  Status turn(const std::string& text) { return agent->Turn(Context(), text); }

  // The messages of the chat request `i` (negative: from the end).
  nlohmann::json sentMessages(int i) const {
    const auto requests = server.chatRequests();
    // Example: with 3 requests, i = -1 gives at = 2. With i = -4, size_t wraps to 2^64 - 1, so
    // like i = 3 it returns an empty array instead of reading out of range.
    const size_t at = i < 0 ? requests.size() + static_cast<size_t>(i) : static_cast<size_t>(i);
    if (at >= requests.size()) return nlohmann::json::array();
    return requests[at].json()["messages"];
  }
};

// Ids for scripted tool calls, unique within a test program.
inline std::string nextCallId() {
  // The counter is never reset, so ids stay distinct across all rigs in one program.
  static int n = 0;
  return "call_" + std::to_string(++n);
}

struct ScriptedCall {
  std::string name;
  std::string arguments;
};

// A streamed reply with the calls (and text before them), ending with `finish`.
inline fake::Reply callsReply(const std::vector<ScriptedCall>& calls, const std::string& text = "",
                              const std::string& finish = "tool_calls") {
  // Each call gets its position in the reply as index and a fresh id. The stream closes with
  // finish and a usage step; passing "length" as finish scripts a reply cut by the limit.
  std::vector<fake::Step> steps{fake::start()};
  if (!text.empty()) steps.push_back(fake::text(text));
  for (size_t i = 0; i < calls.size(); ++i) {
    steps.push_back(fake::toolCall(static_cast<int>(i), nextCallId(), calls[i].name, calls[i].arguments));
  }
  steps.push_back(fake::finish(finish));
  steps.push_back(fake::usage(300, 20, 50));
  return fake::Reply::stream(std::move(steps));
}

inline fake::Reply textReply(const std::string& text, const std::string& finish = "stop") {
  std::vector<fake::Step> steps{fake::start()};
  // Empty text adds no text step, which gives a reply with nothing in it.
  if (!text.empty()) steps.push_back(fake::text(text));
  steps.push_back(fake::finish(finish));
  steps.push_back(fake::usage(300, 20, 50));
  return fake::Reply::stream(std::move(steps));
}

// The history is what a server accepts: every call answered right after its
// message, no answer without a call, nothing left for repair to do.
inline void expectSendable(const std::vector<Message>& history) {
  // open holds the ids of the latest message's calls. Example: an assistant with c1 and c2, then
  // tool c1 and tool c2, then a user message passes; with tool c2 missing, the user message fails
  // the check.
  std::set<std::string> open;
  for (const Message& m : history) {
    if (m.Role == "tool") {
      EXPECT_TRUE(open.erase(m.ToolCallID)) << "answer without an open call: " << m.ToolCallID;
      continue;
    }
    EXPECT_TRUE(open.empty()) << "a call is left unanswered before a " << m.Role << " message";
    // Clearing after the check keeps one unanswered call from failing every later message as well.
    open.clear();
    for (const ToolCall& c : m.ToolCalls) open.insert(c.ID);
  }
  EXPECT_TRUE(open.empty()) << "the last calls are left unanswered";
  // Equality means repairHistory would have nothing to change.
  EXPECT_EQ(repairHistory(history), history);
}

// Role and content of each message, for compact comparisons.
inline std::vector<std::pair<std::string, std::string>> roles(const std::vector<Message>& history) {
  // Reduces each message to role and content, dropping calls, ids and notes.
  std::vector<std::pair<std::string, std::string>> out;
  for (const Message& m : history) out.emplace_back(m.Role, m.Content);
  return out;
}

}  // namespace varnix::testing
