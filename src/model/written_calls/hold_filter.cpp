#include "model/written_calls/hold_filter.h"

namespace varnix {

namespace {

// A start still undecided after this many bytes is no call start: keeps a
// run of spaces after "{" from holding the text back for ever.
constexpr size_t kMaxUndecided = 256;

}  // namespace

void holdFilter::add(std::string_view piece) {
  buf_ += piece;
  if (held_) return;
  LinePlace place = place_;
  for (size_t at = 0; at < buf_.size(); ++at) {
    Head head = callHead(std::string_view(buf_).substr(at), place);
    if (head == Head::Maybe && buf_.size() - at > kMaxUndecided) head = Head::No;
    if (head != Head::No) {
      release(at, place);
      held_ = head == Head::Yes;
      return;
    }
    place.step(buf_[at]);
  }
  release(buf_.size(), place);
}

void holdFilter::release(size_t n, LinePlace after) {
  if (n == 0) return;
  out_(std::string_view(buf_).substr(0, n));
  buf_.erase(0, n);
  place_ = after;
}

void holdFilter::flush() {
  if (!buf_.empty()) out_(buf_);
  buf_.clear();
  held_ = false;
  place_ = LinePlace{};
}

}  // namespace varnix
