/*
 * Keeps per-turn counters that after updates for each tool call and step updates once per reply.
 * They track failures in a row, rereads of numbered lines per file, and steps without a change.
 * after returns a hint to append to a result. step returns a streak hint or the stop signal, and
 * resets the streak when after saw a successful change.
 */
#include "agent/guard.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/json.h"
#include "base/utf8.h"
#include "catalog/catalog.h"

namespace varnix {

namespace {

constexpr int64_t kStopStreak = 45;
constexpr int64_t kRereadFactor = 3;

constexpr std::string_view kFailuresHint =
    "\n\n(Hinweis der App: {} Fehlschläge hintereinander. Wiederhol das nicht noch einmal. Lies die Fehlermeldung "
    "genau, such die Ursache und nimm einen anderen Weg. Kommst du nicht weiter, erklär dem Nutzer kurz, woran es "
    "hängt.)";
constexpr std::string_view kRereadHint =
    "\n\n(Hinweis der App: Diesen Teil von {} hast du in diesem Auftrag schon {}-mal gelesen, er ist unverändert. "
    "Lies ihn nicht wieder. Nimm dir jetzt einen einzigen kleinen Schritt vor und ändere genau diese Stelle mit "
    "edit_file, solange du sie vor dir hast.)";
constexpr std::string_view kPlanStreakHint =
    "\n\n(Hinweis der App: Du liest seit {} Schritten. Schreib jetzt den Plan mit dem, was du weißt.)";
constexpr std::string_view kStreakHint =
    "\n\n(Hinweis der App: Du liest seit {} Schritten, ohne etwas zu ändern. Du musst nicht alles kennen. Wenn "
    "etwas zu bauen ist: Fang jetzt mit dem ersten kleinen Teil an, am besten in einer neuen Datei, und lies nur "
    "noch, was du dafür brauchst. Bei einer Frage: Antworte jetzt.)";

// The number of a line as read_file numbers it (spaces, number, tab), or nothing.
std::optional<int64_t> readLineNumber(std::string_view line) {
  size_t at = line.find_first_not_of(' ');
  if (at == std::string_view::npos) return std::nullopt;
  const size_t digits = at;
  int64_t number = 0;
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
    // Gives up before number × 10 + digit could overflow int64_t.
    if (number > (INT64_MAX - 9) / 10) return std::nullopt;
    number = number * 10 + (line[at] - '0');
  }
  // Needs at least one digit right after the leading spaces and a tab right after the digits: "
  // 12\tx" gives 12, "12 x" gives nothing.
  if (at == digits || at >= line.size() || line[at] != '\t') return std::nullopt;
  return number;
}

// A hint comes every ten steps from 14 on; the last one, at 44, comes one step before the stop at
// 45.
bool streakHintAt(int64_t streak) { return streak == 14 || streak == 24 || streak == 34 || streak == 44; }

}  // namespace

std::string fileKey(std::string_view arguments) {
  auto parsed = parseJson(arguments);
  if (!parsed || !parsed->is_object()) return {};
  std::string key = memberString(*parsed, "path").value_or("");
  if (key.empty()) key = memberString(*parsed, "from").value_or("");
  std::replace(key.begin(), key.end(), '\\', '/');
  if (key.starts_with("./")) key.erase(0, 2);
  return toLower(key);
}

std::string guard::after(std::string_view name, std::string_view arguments, std::string_view result, bool failed) {
  const std::string key = fileKey(arguments);
  if (failed) {
    ++fails;
    // Only the fourth and the eighth failure in a row produce a hint, so it does not repeat with
    // every call. Any success resets the count.
    if (fails == 4 || fails == 8) return fmt::format(fmt::runtime(kFailuresHint), fails);
    return {};
  }
  fails = 0;
  if (changingTools().contains(std::string(name))) {
    changed = true;
    if (name == "run_command" || name == "start_background") {
      // A command may change any file, so all read counts are dropped. Other changing tools drop
      // only the counts of their own file key.
      reads.clear();
    } else {
      reads.erase(key);
    }
    return {};
  }
  if (name != "read_file") return {};

  std::map<int64_t, int64_t>& counts = reads[key];
  int64_t matched = 0;
  int64_t sum = 0;
  // The loop runs while start <= size, so a last line without a newline is checked too. Each
  // numbered line's count is raised, and the new counts are summed.
  for (size_t start = 0; start <= result.size();) {
    size_t end = result.find('\n', start);
    if (end == std::string_view::npos) end = result.size();
    if (auto number = readLineNumber(result.substr(start, end - start))) {
      sum += ++counts[*number];
      ++matched;
    }
    start = end + 1;
  }
  // Example: a 10-line read whose lines were each read twice before raises every count to 3. The
  // sum of 30 reaches 3 × 10, so the hint reports 3 reads; it fires once lines average three
  // reads.
  if (matched > 0 && sum >= kRereadFactor * matched) {
    return fmt::format(fmt::runtime(kRereadHint), key, sum / matched);
  }
  return {};
}

StepCheck guard::step(bool planMode) {
  if (changed) {
    streak = 0;
    changed = false;
    return {};
  }
  ++streak;
  // The streak is not reset on stop, so every later step also asks to stop until a change
  // succeeds.
  if (streak >= kStopStreak) return {{}, true};
  if (streakHintAt(streak)) return {fmt::format(fmt::runtime(planMode ? kPlanStreakHint : kStreakHint), streak), false};
  return {};
}

}  // namespace varnix
