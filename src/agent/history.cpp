/*
 * History holds the messages, the summary and upTo_, the index where the unsummarised tail starts,
 * all guarded by one mutex. Readers copy messages in slices of 256 under short lock holds and
 * start over if generation_ changed in between. reset and Compact bump the generation, while add
 * only appends. tailBytes_ and tailToolPictures_ are running sums over the tail, rebuilt by
 * recount and grown by add, so size estimates need no walk over the messages. The ratio kept here
 * turns those byte sizes into token estimates.
 */
#include "agent/history.h"

#include <algorithm>
#include <utility>

#include "agent/budget.h"
#include "agent/history_repair.h"
#include "agent/message_size.h"

namespace varnix {

namespace {

constexpr int64_t kCompactAbovePercent = 85;
constexpr int64_t kCompactKeepPercent = 35;
constexpr int64_t kCompactMinPartPercent = 15;
// Messages copied per hold of the lock.
constexpr size_t kCopySlice = 256;

int64_t summaryMessageSize(const std::string& summary) {
  if (summary.empty()) return 0;
  // The summary is sent as its own message wrapped in header and footer (see request), so its size
  // includes both plus one message overhead. An empty summary is not sent and costs nothing.
  return static_cast<int64_t>(kSummaryHeader.size() + summary.size() + kSummaryFooter.size()) + kMessageOverhead;
}

int64_t toolPictures(const Message& m) { return m.Role == "tool" ? static_cast<int64_t>(m.Images.size()) : 0; }

}  // namespace

bool seesPictures(const Profile& profile) { return profile.Account || profile.Vision; }

History::History(std::vector<Message> loaded, std::function<void()> changed)
    : changed_(std::move(changed)), msgs_(repairHistory(std::move(loaded))), ratio_(kStartRatio) {
  recount();
}

void History::recount() {
  tailBytes_ = 0;
  tailToolPictures_ = 0;
  for (size_t i = upTo_; i < msgs_.size(); ++i) {
    tailBytes_ += messageSize(msgs_[i]);
    tailToolPictures_ += toolPictures(msgs_[i]);
  }
}

int64_t History::sizeLocked(std::string_view systemText, bool pictures) const {
  int64_t size = static_cast<int64_t>(systemText.size()) + kMessageOverhead + summaryMessageSize(summary_) + tailBytes_;
  // Tool pictures are removed from the request for a model that does not see them, so kPictureSize
  // is taken off for each such picture in the tail.
  if (!pictures) size -= kPictureSize * tailToolPictures_;
  return size;
}

bool History::copySlices(std::vector<Message>& out, size_t from, size_t end, uint64_t generation, bool pictures) const {
  // The lock is released between slices, so a long copy holds off writers only briefly. A
  // generation change makes the caller restart with a fresh snapshot. Appends made meanwhile are
  // not copied, because end was fixed before the copy.
  out.reserve(out.size() + end - from);
  for (size_t at = from; at < end;) {
    std::lock_guard lock(mu_);
    if (generation_ != generation) return false;
    const size_t stop = std::min(end, at + kCopySlice);
    for (; at < stop; ++at) {
      out.push_back(msgs_[at]);
      if (!pictures && out.back().Role == "tool") out.back().Images.clear();
    }
  }
  return true;
}

std::vector<Message> History::Messages() const {
  for (;;) {
    uint64_t generation = 0;
    size_t end = 0;
    {
      std::lock_guard lock(mu_);
      generation = generation_;
      end = msgs_.size();
    }
    std::vector<Message> out;
    if (copySlices(out, 0, end, generation, true)) return out;
  }
}

HistoryTail History::since(uint64_t generation, size_t from) const {
  for (;;) {
    HistoryTail tail;
    size_t end = 0;
    {
      std::lock_guard lock(mu_);
      // A stale generation or a from beyond the end makes since return the whole history from 0
      // with the current generation, so the caller replaces its copy instead of appending to it.
      if (generation != generation_ || from > msgs_.size()) from = 0;
      tail.generation = generation_;
      tail.from = from;
      end = msgs_.size();
    }
    if (copySlices(tail.messages, from, end, tail.generation, true)) return tail;
  }
}

SummaryState History::Summary() const {
  std::lock_guard lock(mu_);
  return {summary_, static_cast<int64_t>(upTo_)};
}

void History::reset(std::vector<Message> messages, std::string summary, int64_t upTo) {
  std::lock_guard lock(mu_);
  msgs_ = std::move(messages);
  // An upTo outside 0 to the message count drops the summary and starts the tail at 0. The summary
  // is kept only together with a valid upTo.
  if (upTo < 0 || static_cast<uint64_t>(upTo) > msgs_.size()) {
    summary_.clear();
    upTo_ = 0;
  } else {
    summary_ = std::move(summary);
    upTo_ = static_cast<size_t>(upTo);
  }
  recount();
  ++generation_;
}

void History::setNote(std::string_view text) {
  std::lock_guard lock(mu_);
  if (!note_.empty()) note_ += ' ';
  note_ += text;
}

void History::clearNote() {
  std::lock_guard lock(mu_);
  note_.clear();
}

std::string History::takeNote() {
  std::lock_guard lock(mu_);
  // Returns the collected note and leaves it empty, so each note is handed out once.
  return std::exchange(note_, std::string());
}

int64_t History::userRequests() const {
  std::lock_guard lock(mu_);
  int64_t n = 0;
  for (const Message& m : msgs_) n += (m.Role == "user" && !m.Auto) ? 1 : 0;
  return n;
}

void History::add(Message m) {
  {
    std::lock_guard lock(mu_);
    tailBytes_ += messageSize(m);
    tailToolPictures_ += toolPictures(m);
    // add leaves the generation unchanged: copies in progress still see a valid prefix.
    msgs_.push_back(std::move(m));
  }
  notifyChanged();
}

void History::notifyChanged() const {
  if (changed_) changed_();
}

double History::ratio() const {
  std::lock_guard lock(mu_);
  return ratio_;
}

void History::setRatio(double ratio) {
  std::lock_guard lock(mu_);
  ratio_ = ratio;
}

void History::learn(int64_t sent, const Stats& stats) {
  std::lock_guard lock(mu_);
  ratio_ = learnedRatio(ratio_, sent, stats.PromptTokens);
}

void History::lowerRatio() {
  std::lock_guard lock(mu_);
  ratio_ = loweredRatio(ratio_);
}

int64_t History::budget(const Profile& profile, const std::vector<ToolDef>& defs) const {
  // defsSize is computed before locking, since only reading the ratio needs the lock.
  const int64_t defsBytes = defsSize(defs);
  std::lock_guard lock(mu_);
  return varnix::budget(profile, ratio_, defsBytes);
}

std::vector<Message> History::request(std::string_view systemText, const Profile& profile) const {
  const bool pictures = seesPictures(profile);
  for (;;) {
    std::vector<Message> out;
    uint64_t generation = 0;
    size_t from = 0;
    size_t end = 0;
    {
      std::lock_guard lock(mu_);
      generation = generation_;
      from = upTo_;
      end = msgs_.size();
      // The two extra places are for the system message and the possible summary message.
      out.reserve(end - from + 2);

      Message system;
      system.Role = "system";
      system.Content = systemText;
      out.push_back(std::move(system));

      if (!summary_.empty()) {
        Message summary;
        summary.Role = "user";
        summary.Auto = true;
        summary.Content.reserve(kSummaryHeader.size() + summary_.size() + kSummaryFooter.size());
        summary.Content.append(kSummaryHeader).append(summary_).append(kSummaryFooter);
        out.push_back(std::move(summary));
      }
    }
    if (copySlices(out, from, end, generation, pictures)) return out;
  }
}

int64_t History::requestSize(std::string_view systemText, const Profile& profile) const {
  std::lock_guard lock(mu_);
  return sizeLocked(systemText, seesPictures(profile));
}

TokenUse History::Usage(std::string_view systemText, const Profile& profile, const std::vector<ToolDef>& defs) const {
  const int64_t defsBytes = defsSize(defs);
  std::lock_guard lock(mu_);
  const int64_t bytes = sizeLocked(systemText, seesPictures(profile)) + defsBytes;
  // Example: 30000 bytes at ratio 3.0 estimate 10000 tokens, reported together with the context
  // size.
  return {static_cast<int64_t>(static_cast<double>(bytes) / ratio_), profile.ContextTokens};
}

CutPoint History::cutPoint(int64_t keep) const {
  std::lock_guard lock(mu_);
  return varnix::cutPoint(msgs_, upTo_, keep);
}

int64_t History::compactionKeep(std::string_view systemText, const Profile& profile, int64_t budget) const {
  if (budget <= 0) return 0;
  std::lock_guard lock(mu_);
  const int64_t size = sizeLocked(systemText, seesPictures(profile));
  // Compaction is suggested only above 85 % of the budget, keeps a tail of 35 %, and is skipped
  // when the part to summarise would be 15 % or less. Example: budget 100000 and size 90000 keep
  // 35000 and need a part larger than 15000.
  if (size <= percentOf(budget, kCompactAbovePercent)) return 0;
  const int64_t keep = percentOf(budget, kCompactKeepPercent);
  if (varnix::cutPoint(msgs_, upTo_, keep).size <= percentOf(budget, kCompactMinPartPercent)) return 0;
  return keep;
}

}  // namespace varnix
