#pragma once
// The status line while the model works, reported at most once per label
// change or per 200 milliseconds however fast the pieces stream in.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace varnix {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  using Report = std::function<void(const std::string& label, int64_t number)>;

  static constexpr Clock::duration kQuiet = std::chrono::milliseconds(200);

  explicit ProgressLine(Report report, std::function<Clock::time_point()> now = Clock::now);

  // Reports at once, whatever was reported before.
  void report(const std::string& label, int64_t number);
  // Counts one streamed piece; reports the label with the count of pieces so
  // far when the label changed or 200 milliseconds passed since the last report.
  void status(const std::string& label);

 private:
  Report report_;
  std::function<Clock::time_point()> now_;
  int64_t pieces_ = 0;
  std::string last_;
  Clock::time_point at_{};
  bool reported_ = false;
};

}  // namespace varnix
