#pragma once
// The readable form of the events: the answer text streams to standard output,
// everything else goes to standard error as short lines; both with the
// control characters of what they show escaped (terminal_text.h).
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/terminal/event_output.h"

namespace varnix {

class HumanEventOutput final : public EventOutput {
 public:
  // `dim`: standard error is a terminal that shows faint text.
  HumanEventOutput(FILE* out, FILE* err, bool dim) : out_(out), err_(err), dim_(dim) {}
  void write(const std::string& name, const nlohmann::ordered_json& payload) override;
  void say(std::string_view text) override;
  void finish() override;

 private:
  enum class Block { None, Text, Thought };

  // All below: lock held.
  void endBlock();
  void line(std::string_view text);
  void text(std::string_view piece);
  void thought(std::string_view piece);
  void toolStart(const nlohmann::ordered_json& payload);
  void toolEnd(const nlohmann::ordered_json& payload);
  void plan(const nlohmann::ordered_json& payload);
  void background(const nlohmann::ordered_json& info);
  void discard();
  void put(FILE* to, std::string_view text);

  std::mutex mu_;
  FILE* out_;
  FILE* err_;
  bool dim_;
  Block block_ = Block::None;
  // A line was begun on that stream and not ended.
  bool outOpen_ = false;
  bool errOpen_ = false;
  // Answer or thought text was shown since the last tool call or discard.
  bool streamed_ = false;
  // Running tool calls: id → label and summary.
  std::map<std::string, std::string> tools_;
};

// Whether standard error is a terminal that should show faint text.
bool dimOnStderr();

}  // namespace varnix
