#pragma once
// What one tool call came to, kept apart from the text the model reads.
#include <string>
#include <string_view>
#include <vector>

namespace varnix {

enum class ToolOutcome {
  // The tool did its work; the text is its output.
  Done,
  // It could not; the text says why.
  Failed,
  // The user, or the mode the user chose, refused it; the text says so.
  Refused,
};

struct ToolResult {
  ToolOutcome Outcome = ToolOutcome::Done;
  std::string Text;
  // Pictures the call produced, as data addresses.
  std::vector<std::string> Pictures;
  // A command that ran but ended with a non-zero exit code: done, yet a
  // failure for the pilot, the guards and the window.
  bool ExitFailed = false;

  bool failed() const { return Outcome != ToolOutcome::Done || ExitFailed; }
};

inline constexpr std::string_view kFailedPrefix = "FEHLER: ";

// The text the model reads: what went wrong behind "FEHLER: ", else the output.
inline std::string modelText(const ToolResult& r) {
  if (r.Outcome == ToolOutcome::Done) return r.Text;
  return std::string(kFailedPrefix) + r.Text;
}

}  // namespace varnix
