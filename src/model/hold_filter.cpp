/*
 * Passes streamed text on to out_ while holding back anything that may be a tool call written as
 * text. After findMarker sees a marker, everything from it on stays in buf_ until flush. Before
 * that, only a tail that could still grow into a marker is held.
 */
#include "model/hold_filter.h"

#include <algorithm>

#include "model/text_calls.h"

namespace varnix {

namespace {

// Length of the longest tail of `buf` that is the start of a marker.
size_t markerStartTail(std::string_view buf) {
  size_t longest = 0;
  for (auto marker : kCallMarkers) {
    // A whole marker is left to findMarker, so n starts below the marker's length. Example: marker
    // "abcd" and a buffer ending in "ab" hold 2 bytes.
    for (size_t n = std::min(buf.size(), marker.size() - 1); n > longest; --n) {
      if (buf.ends_with(marker.substr(0, n))) {
        longest = n;
        break;
      }
    }
  }
  return longest;
}

}  // namespace

void holdFilter::add(std::string_view piece) {
  buf_ += piece;
  if (held_) return;
  if (std::ptrdiff_t at = findMarker(buf_); at >= 0) {
    held_ = true;
    if (at > 0) out_(std::string_view(buf_).substr(0, static_cast<size_t>(at)));
    buf_.erase(0, static_cast<size_t>(at));
    return;
  }
  size_t release = buf_.size() - markerStartTail(buf_);
  if (release == 0) return;
  out_(std::string_view(buf_).substr(0, release));
  buf_.erase(0, release);
}

void holdFilter::flush() {
  if (!buf_.empty()) out_(buf_);
  buf_.clear();
  held_ = false;
}

}  // namespace varnix
