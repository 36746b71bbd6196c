#include "agent/history.h"

#include <utility>

#include "agent/budget.h"
#include "agent/history_repair.h"
#include "agent/message_size.h"

namespace varnix {

namespace {

constexpr int64_t kCompactAbovePercent = 85;
constexpr int64_t kCompactKeepPercent = 35;
constexpr int64_t kCompactMinPartPercent = 15;

int64_t summaryMessageSize(const std::string& summary) {
  if (summary.empty()) return 0;
  return static_cast<int64_t>(kSummaryHeader.size() + summary.size() + kSummaryFooter.size()) + kMessageOverhead;
}

int64_t requestSizeOf(const std::vector<Message>& msgs, size_t upTo, const std::string& summary,
                      std::string_view systemText, bool pictures) {
  int64_t size = static_cast<int64_t>(systemText.size()) + kMessageOverhead + summaryMessageSize(summary);
  for (size_t i = upTo; i < msgs.size(); ++i) {
    const Message& m = msgs[i];
    size += messageSize(m);
    if (!pictures && m.Role == "tool") size -= kPictureSize * static_cast<int64_t>(m.Images.size());
  }
  return size;
}

}  // namespace

bool seesPictures(const Profile& profile) { return profile.Account || profile.Vision; }

History::History(std::vector<Message> loaded, std::function<void()> changed)
    : changed_(std::move(changed)), msgs_(repairHistory(std::move(loaded))), ratio_(kStartRatio) {}

std::vector<Message> History::Messages() const {
  std::lock_guard lock(mu_);
  return msgs_;
}

HistoryTail History::since(uint64_t generation, size_t from) const {
  std::lock_guard lock(mu_);
  if (generation != generation_ || from > msgs_.size()) from = 0;
  return {generation_, from, std::vector<Message>(msgs_.begin() + static_cast<std::ptrdiff_t>(from), msgs_.end())};
}

SummaryState History::Summary() const {
  std::lock_guard lock(mu_);
  return {summary_, static_cast<int64_t>(upTo_)};
}

void History::reset(std::vector<Message> messages, std::string summary, int64_t upTo) {
  std::lock_guard lock(mu_);
  msgs_ = std::move(messages);
  if (upTo < 0 || static_cast<uint64_t>(upTo) > msgs_.size()) {
    summary_.clear();
    upTo_ = 0;
  } else {
    summary_ = std::move(summary);
    upTo_ = static_cast<size_t>(upTo);
  }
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
  const int64_t defsBytes = defsSize(defs);
  std::lock_guard lock(mu_);
  return varnix::budget(profile, ratio_, defsBytes);
}

std::vector<Message> History::request(std::string_view systemText, const Profile& profile) const {
  const bool pictures = seesPictures(profile);
  std::vector<Message> out;
  std::lock_guard lock(mu_);
  out.reserve(msgs_.size() - upTo_ + 2);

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

  for (size_t i = upTo_; i < msgs_.size(); ++i) {
    out.push_back(msgs_[i]);
    if (!pictures && out.back().Role == "tool") out.back().Images.clear();
  }
  return out;
}

int64_t History::requestSize(std::string_view systemText, const Profile& profile) const {
  std::lock_guard lock(mu_);
  return requestSizeOf(msgs_, upTo_, summary_, systemText, seesPictures(profile));
}

TokenUse History::Usage(std::string_view systemText, const Profile& profile, const std::vector<ToolDef>& defs) const {
  const int64_t defsBytes = defsSize(defs);
  std::lock_guard lock(mu_);
  const int64_t bytes = requestSizeOf(msgs_, upTo_, summary_, systemText, seesPictures(profile)) + defsBytes;
  return {static_cast<int64_t>(static_cast<double>(bytes) / ratio_), profile.ContextTokens};
}

CutPoint History::cutPoint(int64_t keep) const {
  std::lock_guard lock(mu_);
  return varnix::cutPoint(msgs_, upTo_, keep);
}

int64_t History::compactionKeep(std::string_view systemText, const Profile& profile, int64_t budget) const {
  if (budget <= 0) return 0;
  std::lock_guard lock(mu_);
  const int64_t size = requestSizeOf(msgs_, upTo_, summary_, systemText, seesPictures(profile));
  if (size <= percentOf(budget, kCompactAbovePercent)) return 0;
  const int64_t keep = percentOf(budget, kCompactKeepPercent);
  if (varnix::cutPoint(msgs_, upTo_, keep).size <= percentOf(budget, kCompactMinPartPercent)) return 0;
  return keep;
}

}  // namespace varnix
