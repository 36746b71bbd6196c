#pragma once
// Answers the backend's "perm" events on a thread of its own, so that the
// thread that sent the event never waits for the person at the terminal.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/json.h"
#include "shell/terminal/exec_options.h"
#include "shell/terminal/event_output.h"
#include "shell/terminal/line_input.h"
#include "shell/terminal/terminal_prompt.h"

namespace varnix {

// The answer given without asking anyone, or nothing when the terminal must
// ask. Questions of the model ignore --allow: asked at a terminal, else left
// to the model.
std::optional<PermReply> automaticReply(const std::string& kind, AllowPolicy allow, bool terminal);

class PermAnswerer {
 public:
  using AnswerFunc = std::function<void(const std::string& id, const std::string& how, const std::string& hint)>;

  // `report`: say on standard error what was answered without asking.
  PermAnswerer(AllowPolicy allow, bool terminal, bool report, EventOutput& output, LineInput& input, AnswerFunc answer);
  ~PermAnswerer();
  PermAnswerer(const PermAnswerer&) = delete;
  PermAnswerer& operator=(const PermAnswerer&) = delete;

  // Queues a "perm" payload. Never blocks on the terminal.
  void push(const nlohmann::ordered_json& request);
  // Drops what is queued, ends a question being asked and waits for the thread.
  void close();

 private:
  void loop();
  void handle(const nlohmann::ordered_json& request);

  AllowPolicy allow_;
  bool terminal_;
  bool report_;
  EventOutput& output_;
  LineInput& input_;
  AnswerFunc answer_;
  Dialogue dialogue_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<nlohmann::ordered_json> queue_;
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace varnix
