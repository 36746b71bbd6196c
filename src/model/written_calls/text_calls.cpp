/*
 * Pulls tool calls out of a reply's text. It first reads the tag forms that follow the earliest
 * call marker, and only when those give no calls does it try the other written forms through
 * formCalls. A result holds the text before the calls, the calls with freshly made ids, or a
 * failure. Any unknown tool or unreadable call after the marker returns the content unchanged,
 * with no calls.
 */
#include "model/written_calls/text_calls.h"

#include "base/trim.h"
#include "model/written_calls/call_forms.h"
#include "model/written_calls/call_id.h"
#include "model/tool_name.h"
#include "model/written_calls/written_call.h"
#include "catalog/catalog.h"

namespace varnix {

namespace {

constexpr std::string_view kCodeFence = "```";

// Counts non-overlapping "```", so "``````" counts as 2. An odd count before a marker means the
// marker stands inside an open code block.
size_t countFences(std::string_view s) {
  size_t count = 0;
  for (size_t at = s.find(kCodeFence); at != std::string_view::npos; at = s.find(kCodeFence, at + kCodeFence.size())) ++count;
  return count;
}

TextCalls unchanged(std::string_view content) { return TextCalls{std::string(content), {}, {}}; }

// The calls in the tags "<tool_call>" and "<function=" as first defined.
TextCalls markedCalls(std::string_view content) {
  std::ptrdiff_t marker = findMarker(content);
  if (marker < 0) return unchanged(content);
  std::string_view before = content.substr(0, static_cast<size_t>(marker));
  // A marker inside a code block is quoted text, so nothing is read as a call.
  if (countFences(before) % 2 == 1) return unchanged(content);

  TextCalls result;
  result.Text = std::string(trimSpace(before));
  std::string_view rest = content.substr(static_cast<size_t>(marker));
  while (true) {
    rest = trimSpace(rest);
    if (rest.empty()) return result;
    // The first marker is optional before each call. What follows must be the second marker (the
    // XML form) or a JSON object.
    rest = trimSpace(dropPrefix(rest, kCallMarkers[0]));

    WrittenCall call;
    if (rest.starts_with(kCallMarkers[1])) {
      call = xmlCall(rest);
    } else if (rest.starts_with('{')) {
      call = jsonCall(rest);
    } else {
      return unchanged(content);
    }
    std::string name = toolName(call.Name);
    // One unknown tool returns the content unchanged and drops the calls already read.
    if (!isBuiltinTool(name) && !isAddedTool(name)) return unchanged(content);
    // A failed call clears the calls read so far but keeps the text before the marker.
    if (call.Failure) {
      result.Calls.clear();
      result.Failure = std::move(call.Failure);
      return result;
    }
    ToolCall tc;
    // The index is the number of calls already read, so the ids within one reply differ.
    tc.ID = newCallID(result.Calls.size());
    tc.Type = "function";
    tc.Function.Name = std::move(name);
    tc.Function.Arguments = std::move(call.Arguments);
    result.Calls.push_back(std::move(tc));
    // Moves past an optional closing tag to the next call.
    rest = dropPrefix(trimSpace(call.Rest), "</tool_call>");
  }
}

}  // namespace

// Returns the position of the earliest of all markers, or -1 when none appears.
std::ptrdiff_t findMarker(std::string_view text) {
  size_t first = std::string_view::npos;
  for (auto marker : kCallMarkers) first = std::min(first, text.find(marker));
  return first == std::string_view::npos ? -1 : static_cast<std::ptrdiff_t>(first);
}

TextCalls textCalls(std::string_view content) {
  TextCalls marked = markedCalls(content);
  if (!marked.Calls.empty()) return marked;
  // The other forms win when they found calls, or when the marked reading has no failure to
  // report. Otherwise the marked failure is returned.
  if (auto other = formCalls(content); other && (!other->Calls.empty() || !marked.Failure)) return std::move(*other);
  return marked;
}

}  // namespace varnix
