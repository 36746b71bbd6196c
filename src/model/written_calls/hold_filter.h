#pragma once
// Holds back streamed answer text that is about to become a written tool call,
// so that the window never shows the call's text.
#include <functional>
#include <string>
#include <string_view>

#include "model/written_calls/call_heads.h"

namespace varnix {

class holdFilter {
 public:
  explicit holdFilter(std::function<void(std::string_view)> out) : out_(std::move(out)) {}

  // Takes the next piece of the stream; releases what cannot belong to a call.
  void add(std::string_view piece);
  // Releases whatever is held and starts over.
  void flush();

 private:
  void release(size_t n, LinePlace after);

  std::function<void(std::string_view)> out_;
  std::string buf_;
  // Where the first character of buf_ stands in its line.
  LinePlace place_;
  // A call start was seen; nothing more is released until flush.
  bool held_ = false;
};

}  // namespace varnix
