#pragma once
// Where the backend's events go in the terminal: JSON lines or a readable form.
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json.h"

namespace varnix {

class EventOutput {
 public:
  virtual ~EventOutput() = default;
  // One event; a null payload means the event has none. Any thread.
  virtual void write(const std::string& name, const nlohmann::ordered_json& payload) = 0;
  // Text for the person at the terminal (prompts, reports), on standard error,
  // after any half-written line was ended; its control characters escaped.
  virtual void say(std::string_view text) = 0;
  // Ends a half-written line.
  virtual void finish() = 0;
};

// `{"event":NAME,"data":PAYLOAD}`; invalid UTF-8 is replaced, never thrown on,
// and every control or reordering character stands as a `\u` escape.
std::string eventLine(const std::string& name, const nlohmann::ordered_json& payload);

// One line per event on `out`, flushed at once; lines never interleave.
class JsonEventOutput final : public EventOutput {
 public:
  JsonEventOutput(FILE* out, FILE* err) : out_(out), err_(err) {}
  void write(const std::string& name, const nlohmann::ordered_json& payload) override;
  void say(std::string_view text) override;
  void finish() override {}

 private:
  std::mutex mu_;
  FILE* out_;
  FILE* err_;
};

}  // namespace varnix
