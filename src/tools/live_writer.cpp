#include "tools/live_writer.h"

#include <re2/re2.h>

#include <chrono>

#include "base/utf8.h"

namespace varnix {

namespace {

constexpr size_t kKeepAbove = 409600;
constexpr size_t kKeepTail = 204800;
constexpr size_t kPendAbove = 65536;
constexpr size_t kPendTail = 16384;
constexpr auto kFlushDelay = std::chrono::milliseconds(80);

}  // namespace

std::string cleanOutput(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  if (out.find('\x1b') != std::string::npos) {
    static const RE2 control(R"(\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\a]*\a)");
    RE2::GlobalReplace(&out, control, "");
  }
  for (char& c : out) {
    if (c == '\r') c = '\n';
  }
  return out;
}

LiveWriter::LiveWriter(EmitFunc emit) : emit_(std::move(emit)) {}

LiveWriter::~LiveWriter() { timer_.stop(); }

void LiveWriter::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  all_.append(bytes);
  if (all_.size() > kKeepAbove) {
    all_ = std::string(utf8Tail(all_, kKeepTail));
    cut_ = true;
  }
  if (!emit_) return;
  pend_.append(bytes);
  if (pend_.size() > kPendAbove) pend_ = "…\n" + std::string(utf8Tail(pend_, kPendTail));
  if (flushPending_) return;
  flushPending_ = true;
  // reset re-arms without waiting for a running flush, which may be waiting for this lock.
  if (timerMade_) {
    timer_.reset(kFlushDelay);
  } else {
    timer_.start(kFlushDelay, [this] { flush(); });
    timerMade_ = true;
  }
}

void LiveWriter::flush() {
  std::lock_guard lock(mu_);
  flushPending_ = false;
  send(false);
}

void LiveWriter::send(bool final) {
  const size_t hold = final ? 0 : incompleteTail(pend_);
  const size_t ready = pend_.size() - hold;
  if (ready == 0) return;
  std::string shown = cleanOutput(toValidUtf8(std::string_view(pend_).substr(0, ready)));
  pend_.erase(0, ready);
  if (!shown.empty() && emit_) emit_(shown);
}

void LiveWriter::close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  // Outside the lock: a flush that is running right now needs it to finish.
  timer_.stop();
  std::lock_guard lock(mu_);
  flushPending_ = false;
  send(true);
}

std::string LiveWriter::text() const {
  std::lock_guard lock(mu_);
  std::string out = cleanOutput(toValidUtf8(all_));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  if (cut_) out.insert(0, kHeadCutMark);
  return out;
}

}  // namespace varnix
