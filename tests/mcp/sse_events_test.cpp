/*
 * Tests SseEvents, a server-sent-events parser fed one line at a time. Its line method returns an
 * event only when a blank line closes a block that had a data field, even an empty one. Fields
 * such as id and retry persist across events and can be read back through lastId and retry.
 */
#include "mcp/sse_events.h"

#include <gtest/gtest.h>

#include <vector>

namespace varnix {
namespace {

// Keeps the events in arrival order. Comment lines, field lines, and blank lines that close a
// block without data yield nothing.
std::vector<SseEvent> feed(SseEvents& sse, const std::vector<std::string>& lines) {
  std::vector<SseEvent> out;
  for (const std::string& l : lines) {
    if (auto e = sse.line(l)) out.push_back(std::move(*e));
  }
  return out;
}

TEST(McpSseEvents, FieldsAndEvents) {
  SseEvents sse;
  // Trace: the comment is ignored. "id: e-1", "retry: 500" and an empty data line, closed by a
  // blank line, give event 0 with data "" and lastId e-1. The two data lines after "id: e-2" are
  // joined with "\n". "data:ohne-leerzeichen" needs no space after the colon, and its event keeps
  // lastId e-2 because no new id came.
  auto events = feed(sse, {": kommentar", "id: e-1", "retry: 500", "data: ", "", "event: message", "id: e-2",
                           "data: {\"a\":", "data: 1}", "", "data:ohne-leerzeichen", ""});
  ASSERT_EQ(events.size(), 3u);
  // The priming event: empty data, but its id and wait count.
  EXPECT_EQ(events[0].data, "");
  EXPECT_EQ(events[0].lastId, "e-1");
  EXPECT_EQ(events[1].data, "{\"a\":\n1}");
  EXPECT_EQ(events[1].lastId, "e-2");
  EXPECT_EQ(events[2].data, "ohne-leerzeichen");
  EXPECT_EQ(events[2].lastId, "e-2");
  EXPECT_EQ(sse.retry(), std::chrono::milliseconds(500));
}

TEST(McpSseEvents, OnlyIdOrBadRetryGivesNoEvent) {
  SseEvents sse;
  // An id alone and an event type alone make no event, though the id is still stored. A retry
  // value that is not a number leaves retry unset.
  EXPECT_TRUE(feed(sse, {"id: 7", "", "retry: bald", "", "event: ping", ""}).empty());
  EXPECT_EQ(sse.lastId(), "7");
  EXPECT_FALSE(sse.retry().has_value());
  // The type comes from the event line in the same block; the earlier "ping" block does not carry
  // over.
  auto typed = feed(sse, {"event: other", "data: x", ""});
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_EQ(typed[0].type, "other");
}

}  // namespace
}  // namespace varnix
