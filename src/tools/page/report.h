#pragma once
// What a page check found: the page's errors and console output as the
// browser reported them, its text, the screenshot and its verdict.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace varnix {

struct PageFindings {
  std::string title;
  std::string body;
  std::string clicked;
  std::vector<std::string> errs;
  std::vector<std::string> logs;
  std::vector<std::string> blocked;  // requests the page was not let make
  std::string shot;                  // JPEG bytes
};

class PageReport {
 public:
  // Script places below `root` are named by their path below it.
  explicit PageReport(std::string root = "") : root_(std::move(root)) {}

  // Takes one protocol event (exceptions, console calls, log entries).
  void event(const json& message);
  // A request the page was not let make, with the reason.
  void blocked(std::string_view text);
  void setClicked(std::string text);
  // The findings with the page's title, text and screenshot.
  PageFindings finish(std::string_view title, std::string_view body, std::string shot);

 private:
  void add(std::vector<std::string>& list, std::string_view text);
  std::string place(const std::string& address, const json& line) const;

  const std::string root_;
  std::mutex mu_;
  PageFindings f_;
};

// The report for the model.
std::string reportText(const PageFindings& f);
// One line on a screenshot that is almost entirely one colour, or the share
// of its leading colour; "" when the picture cannot be read.
std::string plainPicture(std::string_view jpeg);

}  // namespace varnix
