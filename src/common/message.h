#pragma once
// The conversation in the chat-completions form with this program's extras.
// The JSON form is both the wire form and the session-file form.
#include <string>
#include <vector>

#include "base/json.h"

namespace varnix {

struct FunctionCall {
  std::string Name;
  // The JSON text of the arguments as the model wrote it (after repair).
  std::string Arguments;
  bool operator==(const FunctionCall&) const = default;
};

struct ToolCall {
  std::string ID;
  std::string Type = "function";
  FunctionCall Function;
  bool operator==(const ToolCall&) const = default;
};

struct Message {
  std::string Role;
  std::string Content;
  // Pictures as data addresses.
  std::vector<std::string> Images;
  std::vector<ToolCall> ToolCalls;
  std::string ToolCallID;
  std::string Thought;
  int64_t ThoughtSec = 0;
  // Written by the application, not the user.
  bool Auto = false;
  // A hint of the application; folded into the content when sent.
  std::string Note;
  // A tool result whose call failed or was refused; never sent.
  bool Failed = false;
  bool operator==(const Message&) const = default;
};

struct ToolFuncDef {
  std::string Name;
  std::string Description;
  // A JSON Schema of type "object".
  json Parameters = json::object();
  bool operator==(const ToolFuncDef&) const = default;
};

struct ToolDef {
  std::string Type = "function";
  ToolFuncDef Function;
  bool operator==(const ToolDef&) const = default;
};

nlohmann::ordered_json toJson(const ToolCall& c);
nlohmann::ordered_json toJson(const Message& m);
nlohmann::ordered_json toJson(const ToolDef& d);

// Reads the JSON form; unknown members are ignored, members of the wrong type fail.
Result<ToolCall> toolCallFromJson(const json& j);
Result<Message> messageFromJson(const json& j);

}  // namespace varnix
