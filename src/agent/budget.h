#pragma once
// How many bytes of history fit a model's context, and the learned ratio of
// characters per token that turns bytes into tokens and back.
#include <cstdint>

#include "common/profile.h"

namespace varnix {

inline constexpr double kStartRatio = 3.0;
// A budget below this leaves the model too little to work with.
inline constexpr int64_t kMinBudget = 4000;
// Tokens kept free besides the answer (message framing of the server).
inline constexpr int64_t kFramingTokens = 300;

// The character budget of the history: (context − answer reserve − 300) ×
// ratio − tool definitions, at least 4000; 0 when the context size is unknown.
// The answer reserve is the answer limit, at most half the context; a profile
// without an answer limit reserves half the context.
int64_t budget(const Profile& profile, double ratio, int64_t defsBytes);

// The ratio after a call that sent `sent` bytes and was billed `promptTokens`:
// unchanged for 200 prompt tokens or fewer (too few to judge), else
// sent ÷ tokens × 0.95 held between 1.5 and 4.5.
double learnedRatio(double ratio, int64_t sent, int64_t promptTokens);

// The ratio after the server said the context was full: 30 % lower, not below 1.2.
double loweredRatio(double ratio);

// `percent` % of `value` in whole numbers, as all thresholds are taken.
inline int64_t percentOf(int64_t value, int64_t percent) { return value * percent / 100; }

}  // namespace varnix
