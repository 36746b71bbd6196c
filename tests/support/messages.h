/*
 * Builders that fill only the fields a test message needs, leaving every other Message field at
 * its default. msg underlies the rest, which each add one role's field: Auto for hints, ToolCalls
 * for assistant turns and ToolCallID for tool replies.
 */
#pragma once
// Short builders for the conversations tests store, render and send.
#include <string>
#include <vector>

#include "common/message.h"

namespace varnix::testing {

inline Message msg(std::string role, std::string content) {
  Message m;
  m.Role = std::move(role);
  m.Content = std::move(content);
  return m;
}

inline Message userMsg(std::string content) { return msg("user", std::move(content)); }

inline Message hintMsg(std::string content) {
  Message m = msg("user", std::move(content));
  m.Auto = true;
  return m;
}

inline ToolCall call(std::string id, std::string name, std::string arguments) {
  ToolCall c;
  c.ID = std::move(id);
  c.Function.Name = std::move(name);
  c.Function.Arguments = std::move(arguments);
  return c;
}

// Content defaults to empty, as an assistant turn that only calls tools carries no text.
inline Message callsMsg(std::vector<ToolCall> calls, std::string content = "") {
  Message m = msg("assistant", std::move(content));
  m.ToolCalls = std::move(calls);
  return m;
}

inline Message toolMsg(std::string id, std::string content) {
  Message m = msg("tool", std::move(content));
  m.ToolCallID = std::move(id);
  return m;
}

}  // namespace varnix::testing
