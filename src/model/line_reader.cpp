/*
 * Lines are cut from a buffer that the pull function keeps filling. next searches only bytes it
 * has not searched yet and hands out a view into the buffer. Before each pull it moves the
 * unfinished rest to the front, so lines already handed out are dropped.
 */
#include "model/line_reader.h"

#include <cstring>
#include <utility>

namespace varnix {

namespace {

Error tooLong() { return Error("Eine Zeile der Antwort ist zu lang."); }

}  // namespace

LineReader::LineReader(Pull pull, size_t maxLine) : pull_(std::move(pull)), maxLine_(maxLine) {
  buf_.reserve(kStartSize);
}

Result<std::optional<std::string_view>> LineReader::next() {
  for (;;) {
    // scan_ skips bytes already searched, so a long line that arrives in many pieces is searched
    // only once.
    if (scan_ < buf_.size()) {
      const void* nl = std::memchr(buf_.data() + scan_, '\n', buf_.size() - scan_);
      if (nl != nullptr) {
        const size_t end = static_cast<const char*>(nl) - buf_.data();
        // The length counted against the limit includes a trailing '\r', since that is removed
        // only afterwards.
        if (end - start_ > maxLine_) return fail(tooLong());
        std::string_view line(buf_.data() + start_, end - start_);
        start_ = scan_ = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
      }
      scan_ = buf_.size();
    }
    // Checked before each pull, so a line without a break can exceed the limit by at most one
    // network piece before next fails.
    if (buf_.size() - start_ > maxLine_) return fail(tooLong());
    if (ended_) {
      if (start_ == buf_.size()) return std::optional<std::string_view>();
      std::string_view line(buf_.data() + start_, buf_.size() - start_);
      start_ = scan_ = buf_.size();
      if (line.ends_with('\r')) line.remove_suffix(1);
      return line;
    }
    // Lines handed out are done with: move the unfinished rest to the front.
    if (start_ > 0) {
      buf_.erase(0, start_);
      scan_ -= start_;
      start_ = 0;
    }
    auto n = pull_(buf_);
    if (!n) return fail(n.error());
    if (*n == 0) ended_ = true;
  }
}

}  // namespace varnix
