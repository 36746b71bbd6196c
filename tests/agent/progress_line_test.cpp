/*
 * Tests that ProgressLine passes a status on to its callback only when the label changes or enough
 * time has passed since the last report, using a hand-driven clock so that the timing is exact.
 * Each report carries a count of status calls, and a direct report() is passed through as given.
 */
#include "agent/progress_line.h"

#include <gtest/gtest.h>

namespace varnix {
namespace {

using namespace std::chrono_literals;

// Each report is recorded as "label|count", and the line reads the time from `now`, which each
// test moves forward by hand.
struct Rig {
  ProgressLine::Clock::time_point now{};
  std::vector<std::string> reports;
  ProgressLine line{[this](const std::string& label, int64_t n) { reports.push_back(label + "|" + std::to_string(n)); },
                    [this] { return now; }};
};

// Fifty "Schreibt" calls 1 ms apart give one report, "Schreibt|1". The 51st call changes the
// label. The next one repeats it within 200 ms and is dropped, and the 54th call, 401 ms after the
// last report, gets through.
TEST(ProgressLine, ReportsOnALabelChangeOrAfterAQuietSpell) {
  Rig rig;
  rig.line.report("Liest", 0);
  for (int i = 0; i < 50; ++i) {
    rig.line.status("Schreibt");
    rig.now += 1ms;
  }
  rig.line.status("Denkt nach");
  rig.line.status("Denkt nach");
  rig.now += 200ms;
  rig.line.status("Denkt nach");
  rig.now += 201ms;
  rig.line.status("Denkt nach");
  EXPECT_EQ(rig.reports, (std::vector<std::string>{"Liest|0", "Schreibt|1", "Denkt nach|51", "Denkt nach|54"}));
}

TEST(ProgressLine, DirectReportsCountAsTheLastLabel) {
  Rig rig;
  rig.line.status("Schreibt");
  rig.line.report("Liest den Verlauf, 40 %", 1);
  // The report's label counts as the last one seen, so this "Schreibt" is a change and reports
  // with count 2. The following repeat at the same moment is dropped.
  rig.line.status("Schreibt");
  rig.line.status("Schreibt");
  EXPECT_EQ(rig.reports, (std::vector<std::string>{"Schreibt|1", "Liest den Verlauf, 40 %|1", "Schreibt|2"}));
}

}  // namespace
}  // namespace varnix
