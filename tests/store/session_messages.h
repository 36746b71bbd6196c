#pragma once
// Short builders for the histories the session tests store and render.
#include <string>
#include <vector>

#include "common/message.h"

namespace varnix::testing {

inline Message said(std::string role, std::string content) {
  Message m;
  m.Role = std::move(role);
  m.Content = std::move(content);
  return m;
}

// A user message the application wrote to push the model on.
inline Message autoSaid(std::string content) {
  Message m = said("user", std::move(content));
  m.Auto = true;
  return m;
}

inline Message toolResult(std::string callID, std::string content) {
  Message m = said("tool", std::move(content));
  m.ToolCallID = std::move(callID);
  return m;
}

inline ToolCall toolCall(std::string id, std::string name, std::string arguments) {
  ToolCall c;
  c.ID = std::move(id);
  c.Function.Name = std::move(name);
  c.Function.Arguments = std::move(arguments);
  return c;
}

inline Message calling(std::vector<ToolCall> calls, std::string content = "") {
  Message m = said("assistant", std::move(content));
  m.ToolCalls = std::move(calls);
  return m;
}

}  // namespace varnix::testing
