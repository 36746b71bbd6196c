// Summarising the older history with the model.
#include <filesystem>

#include "agent/budget.h"
#include "agent/compact_material.h"
#include "agent/history.h"
#include "agent/summariser_prompt.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "model/client.h"
#include "search/outline.h"
#include "tools/toolbox.h"

namespace varnix {

namespace {

constexpr int64_t kSummaryAnswerLimit = 2000;
constexpr int64_t kDefaultOutlineBudget = 6000;
constexpr int64_t kOutlineRoomBelow = 48000;
constexpr size_t kLastUserLimit = 6000;

constexpr std::string_view kOutlinesHeader =
    "\n\nGliederung der zuletzt benutzten Dateien (Stand dieser Zusammenfassung, von der App gelesen):\n";
constexpr std::string_view kLastUserHeader = "\n\nLetzte Nachricht des Nutzers aus diesem Teil, wörtlich:\n";

// The agent's client with a short answer and no reasoning: a summary needs neither more.
Client summariserOf(const Client& client) {
  Profile cfg = client.profile();
  const int64_t quarter = cfg.ContextTokens / 4;
  // A quarter of the context caps the answer when it is below 2000. A context of 4000 tokens gives
  // 1000; an unknown context (0) gives 2000.
  cfg.MaxTokens = quarter > 0 && quarter < kSummaryAnswerLimit ? quarter : kSummaryAnswerLimit;
  // Reasoning is turned off only when the profile set a Think value or is an account; otherwise
  // Think stays as it was.
  if (!cfg.Think.empty() || cfg.Account) cfg.Think = "none";
  return Client(client, std::move(cfg));
}

std::string fileOutlines(Toolbox& tools, const std::vector<Message>& messages, int64_t room) {
  const ResolvePath resolve = [&tools](std::string_view path) -> Result<std::filesystem::path> {
    auto resolved = tools.resolve(path);
    if (!resolved) return fail(resolved.error());
    return std::filesystem::path(*resolved);
  };
  // The outlines get an eighth of a known room below 48000 (room 40000 gives 5000), else 6000
  // bytes.
  const int64_t limit = room >= 1 && room < kOutlineRoomBelow ? room / 8 : kDefaultOutlineBudget;
  return outlines(resolve, messages, limit);
}

}  // namespace

Status History::Compact(const Context& ctx, int64_t keep, const Client& client, Toolbox* tools) {
  std::vector<Message> before;
  std::string oldSummary;
  size_t upTo = 0;
  uint64_t generation = 0;
  double ratio = 0;
  CutPoint cut;
  {
    // Only the copy of the part to summarise is taken under the lock. The slow model call below
    // runs without it, so the generation is noted here and checked again before storing.
    std::lock_guard lock(mu_);
    cut = varnix::cutPoint(msgs_, upTo_, keep);
    if (cut.index == 0) return fail("Es gibt noch nichts zum Zusammenfassen.");
    before.assign(msgs_.begin(), msgs_.begin() + static_cast<std::ptrdiff_t>(cut.index));
    oldSummary = summary_;
    upTo = upTo_;
    generation = generation_;
    ratio = ratio_;
  }

  // The room has no tool definitions subtracted, because the summariser request sends an empty
  // tool list.
  const int64_t room = varnix::budget(client.profile(), ratio, 0);
  CompactMaterial material = compactMaterial(before, upTo, cut.index, oldSummary, room);

  Message system;
  system.Role = "system";
  system.Content = kSummariserPrompt;
  Message user;
  user.Role = "user";
  user.Content.append(kSummariserRequestHead).append(material.text).append(kSummariserRequestTail);

  Client summariser = summariserOf(client);
  ChatReply reply = summariser.Chat(ctx, {system, user}, {}, nullptr);
  if (reply.error) return fail(std::move(*reply.error));

  std::string summary(trimSpace(reply.message.Content));
  if (summary.empty()) return fail("Das Modell hat keine Zusammenfassung geliefert.");
  if (tools != nullptr) {
    const std::string map = fileOutlines(*tools, before, room);
    if (!map.empty()) summary.append(kOutlinesHeader).append(map);
  }
  // The user's last message is appended verbatim, limited to 6000 bytes by cutEnd, after the
  // model's summary and the outlines.
  if (material.lastUser) summary.append(kLastUserHeader).append(cutEnd(*material.lastUser, kLastUserLimit));

  {
    std::lock_guard lock(mu_);
    // Opening, undo, redo or another summary changed the history meanwhile; this summary no longer fits it.
    if (generation_ != generation || cut.index > msgs_.size()) {
      return fail("Der Verlauf wurde während des Zusammenfassens ersetzt. Bitte noch einmal zusammenfassen.");
    }
    summary_ = std::move(summary);
    // Messages before the cut stay in msgs_, but request now sends the summary in their place.
    // recount rebuilds the tail sums from the new upTo_, and the generation bump makes concurrent
    // copies start over.
    upTo_ = cut.index;
    recount();
    ++generation_;
  }
  // Notification runs after the lock is released, so the callback may read the history.
  notifyChanged();
  return {};
}

}  // namespace varnix
