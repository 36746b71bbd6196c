/*
 * Throttles status reports: status() counts every streamed piece but forwards only some, while
 * report() records the label and time and always forwards. The clock is injectable.
 */
#include "agent/progress_line.h"

#include <utility>

namespace varnix {

ProgressLine::ProgressLine(Report report, std::function<Clock::time_point()> now)
    : report_(std::move(report)), now_(std::move(now)) {}

void ProgressLine::report(const std::string& label, int64_t number) {
  last_ = label;
  at_ = now_();
  reported_ = true;
  report_(label, number);
}

void ProgressLine::status(const std::string& label) {
  ++pieces_;
  // The first call always reports because `reported_` starts false; a repeated label within 200 ms
  // is counted but not forwarded.
  if (reported_ && label == last_ && now_() - at_ <= kQuiet) return;
  report(label, pieces_);
}

}  // namespace varnix
