/*
 * Builds server-sent events from single lines. Data, event type and id gather until a blank line,
 * which yields an event only if a data line came; the type and data then reset, while lastId_ and
 * retry_ persist.
 */
#include "mcp/sse_events.h"

#include <charconv>

namespace varnix {

std::optional<SseEvent> SseEvents::line(std::string_view line) {
  if (line.empty()) {
    std::optional<SseEvent> out;
    // Lines "data: a", "data: b" and "" give data "a\nb" with type "message".
    if (hasData_) out = SseEvent{type_.empty() ? "message" : type_, std::move(data_), lastId_};
    type_.clear();
    data_.clear();
    hasData_ = false;
    return out;
  }
  if (line.front() == ':') return std::nullopt;
  const size_t colon = line.find(':');
  std::string_view field = line.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
  // Only one leading space is dropped, so "data:  x" keeps " x".
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (field == "data") {
    if (hasData_) data_.push_back('\n');
    data_.append(value);
    hasData_ = true;
  } else if (field == "event") {
    type_ = value;
  } else if (field == "id") {
    // An id with a NUL is ignored, as browsers do.
    if (value.find('\0') == std::string_view::npos) lastId_ = value;
  } else if (field == "retry") {
    long long ms = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    // Taken only when the whole value is a non-negative number: "5s" or "-1" leaves the earlier
    // retry.
    if (ec == std::errc() && end == value.data() + value.size() && ms >= 0) retry_ = std::chrono::milliseconds(ms);
  }
  return std::nullopt;
}

}  // namespace varnix
