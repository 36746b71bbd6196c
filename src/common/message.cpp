/*
 * Converts chat messages, tool calls and tool definitions to and from JSON. Writing uses
 * ordered_json so members come out in a fixed order, and optional members are left out when they
 * are empty, zero or false. Reading goes member by member through take: an absent or null member
 * keeps the default, and a wrong type becomes an error naming the member. toolCallFromJson is
 * reused for each entry of a message's tool_calls.
 */
#include "common/message.h"

namespace varnix {

namespace {

// Returns true both when the value was read and when the member is absent or null; in the second
// case `out` is left untouched. Returns false only when fitsInteger<T> refuses the value or get<T>
// cannot convert it.
template <class T>
bool take(const json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!fitsInteger<T>(*it)) return false;
  // get<T> throws json::exception on a type mismatch, such as a number where a string is expected;
  // the catch turns that into false so the caller can name the field.
  try {
    out = it->get<T>();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

Error wrongType(const char* what) { return Error(std::string("Nachricht: Feld \"") + what + "\" hat den falschen Typ"); }

}  // namespace

nlohmann::ordered_json toJson(const ToolCall& c) {
  nlohmann::ordered_json j;
  j["id"] = c.ID;
  j["type"] = c.Type;
  j["function"] = {{"name", c.Function.Name}, {"arguments", c.Function.Arguments}};
  return j;
}

nlohmann::ordered_json toJson(const Message& m) {
  nlohmann::ordered_json j;
  j["role"] = m.Role;
  j["content"] = m.Content;
  if (!m.Images.empty()) j["images"] = m.Images;
  if (!m.ToolCalls.empty()) {
    auto calls = nlohmann::ordered_json::array();
    for (const auto& c : m.ToolCalls) calls.push_back(toJson(c));
    j["tool_calls"] = std::move(calls);
  }
  if (!m.ToolCallID.empty()) j["tool_call_id"] = m.ToolCallID;
  if (!m.Thought.empty()) j["thought"] = m.Thought;
  // Zero and false are left out, and reading treats a missing member as the default, so a written
  // message reads back the same; for example, ThoughtSec 3 writes "thought_sec": 3.
  if (m.ThoughtSec != 0) j["thought_sec"] = m.ThoughtSec;
  if (m.Auto) j["auto"] = true;
  if (!m.Note.empty()) j["note"] = m.Note;
  if (m.Failed) j["failed"] = true;
  return j;
}

nlohmann::ordered_json toJson(const ToolDef& d) {
  nlohmann::ordered_json j;
  j["type"] = d.Type;
  j["function"] = {{"name", d.Function.Name}, {"description", d.Function.Description}};
  j["function"]["parameters"] = d.Function.Parameters;
  return j;
}

Result<ToolCall> toolCallFromJson(const json& j) {
  // A non-object entry is reported under "tool_calls", since the entry has no field of its own to
  // blame.
  if (!j.is_object()) return fail(wrongType("tool_calls"));
  ToolCall c;
  if (!take(j, "id", c.ID)) return fail(wrongType("id"));
  if (!take(j, "type", c.Type)) return fail(wrongType("type"));
  // A missing or null "function" leaves Name and Arguments empty instead of failing.
  if (auto f = j.find("function"); f != j.end() && !f->is_null()) {
    if (!f->is_object()) return fail(wrongType("function"));
    if (!take(*f, "name", c.Function.Name)) return fail(wrongType("name"));
    if (!take(*f, "arguments", c.Function.Arguments)) return fail(wrongType("arguments"));
  }
  return c;
}

Result<Message> messageFromJson(const json& j) {
  if (!j.is_object()) return fail("Nachricht ist kein JSON-Objekt");
  Message m;
  if (!take(j, "role", m.Role)) return fail(wrongType("role"));
  if (!take(j, "content", m.Content)) return fail(wrongType("content"));
  if (!take(j, "images", m.Images)) return fail(wrongType("images"));
  if (auto calls = j.find("tool_calls"); calls != j.end() && !calls->is_null()) {
    if (!calls->is_array()) return fail(wrongType("tool_calls"));
    for (const auto& c : *calls) {
      auto call = toolCallFromJson(c);
      // The first bad tool call fails the whole message, and the calls read before it are dropped
      // along with m.
      if (!call) return fail(call.error());
      m.ToolCalls.push_back(std::move(*call));
    }
  }
  if (!take(j, "tool_call_id", m.ToolCallID)) return fail(wrongType("tool_call_id"));
  if (!take(j, "thought", m.Thought)) return fail(wrongType("thought"));
  if (!take(j, "thought_sec", m.ThoughtSec)) return fail(wrongType("thought_sec"));
  if (!take(j, "auto", m.Auto)) return fail(wrongType("auto"));
  if (!take(j, "note", m.Note)) return fail(wrongType("note"));
  if (!take(j, "failed", m.Failed)) return fail(wrongType("failed"));
  return m;
}

}  // namespace varnix
