/*
 * Works on a copy of the request messages. It keeps a running total from messagesSize, subtracts
 * each edit's saving, and ends each pass as soon as the total fits.
 */
#include "agent/context_fit.h"

#include <array>

#include "agent/message_size.h"
#include "base/utf8.h"

namespace varnix {

namespace {
// The newest messages are what the model is working on right now.
constexpr size_t kKeptWhole = 3;
// Results this short cost less than the remark replacing them.
constexpr size_t kReplaceAbove = 98;
constexpr std::array<size_t, 3> kMiddleCutLimits = {4000, 1000, 200};
}  // namespace

std::vector<Message> fitContext(std::vector<Message> messages, int64_t budget) {
  if (budget < 1) return messages;
  int64_t total = messagesSize(messages);
  if (total <= budget) return messages;

  // With three messages or fewer nothing is replaced, so only the cutting passes can shrink them.
  const size_t replaceEnd = messages.size() > kKeptWhole ? messages.size() - kKeptWhole : 0;
  for (size_t i = 0; i < replaceEnd && total > budget; ++i) {
    Message& m = messages[i];
    if (m.Role != "tool" || m.Content.size() <= kReplaceAbove) continue;
    const int64_t before = messageSize(m);
    m.Content = std::string(kRemovedResultText);
    m.Images.clear();
    total -= before - messageSize(m);
  }

  for (size_t limit : kMiddleCutLimits) {
    for (size_t i = 0; i < messages.size() && total > budget; ++i) {
      Message& m = messages[i];
      // Only results longer than both kept ends plus 100 bytes are cut; at limit 4000 that means
      // more than 8100 bytes. Later passes cut results again with smaller limits, and unlike the
      // first pass they also reach the newest three messages.
      if (m.Role != "tool" || m.Content.size() <= 2 * limit + 100) continue;
      const int64_t before = messageSize(m);
      m.Content = joinHeadTail(m.Content, limit, limit, kMiddleCutMark);
      total -= before - messageSize(m);
    }
  }
  return messages;
}

}  // namespace varnix
