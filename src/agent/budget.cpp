/*
 * Turns a model profile and a characters-per-token ratio into a byte budget for the history, and
 * adjusts that ratio from billed prompt tokens or after a full-context error. History keeps the
 * ratio and calls these functions while holding its lock.
 */
#include "agent/budget.h"

#include <algorithm>

namespace varnix {

namespace {
constexpr int64_t kMinPromptTokensToLearn = 200;
constexpr double kLearnMargin = 0.95;
constexpr double kMinLearnedRatio = 1.5;
constexpr double kMaxRatio = 4.5;
constexpr double kContextFullFactor = 0.7;
constexpr double kMinRatio = 1.2;
}  // namespace

int64_t budget(const Profile& profile, double ratio, int64_t defsBytes) {
  const int64_t context = profile.ContextTokens;
  if (context < 1) return 0;
  const int64_t half = context / 2;
  const int64_t reserve = profile.MaxTokens > 0 ? std::min(profile.MaxTokens, half) : half;
  // Example: context 8192 with MaxTokens 0 reserves 4096, so (8192 − 4096 − 300) × 3.0 = 11388
  // characters, from which the tool definitions are then subtracted.
  const auto chars = static_cast<int64_t>(static_cast<double>(context - reserve - kFramingTokens) * ratio);
  return std::max(chars - defsBytes, kMinBudget);
}

double learnedRatio(double ratio, int64_t sent, int64_t promptTokens) {
  if (promptTokens <= kMinPromptTokensToLearn) return ratio;
  // Example: 9000 bytes billed as 2500 tokens give 3.6 × 0.95 = 3.42.
  const double learned = static_cast<double>(sent) / static_cast<double>(promptTokens) * kLearnMargin;
  return std::clamp(learned, kMinLearnedRatio, kMaxRatio);
}

double loweredRatio(double ratio) { return std::max(ratio * kContextFullFactor, kMinRatio); }

}  // namespace varnix
