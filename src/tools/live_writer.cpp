/*
 * Collects a command's output twice. all_ keeps everything for text() and is cut to its tail once
 * it passes kKeepAbove. pend_ holds what has not been shown yet. A sender thread, started on the
 * first Write, takes pend_ in bursts and hands each to emit_ outside the lock. The buffers and
 * closed_ are shared under mu_, and wake_ tells the sender about new output or closing. close
 * joins the sender before taking the rest, so the last piece comes after every burst.
 */
#include "tools/live_writer.h"

#include <re2/re2.h>

#include <chrono>
#include <system_error>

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
    // A CR directly before LF is dropped, so "a\r\nb" becomes "a\nb"; a lone CR becomes a line end
    // only after the escape sequences are removed.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  if (out.find('\x1b') != std::string::npos) {
    // This removes CSI sequences such as ESC[31m and OSC sequences ended by BEL; the regex runs
    // only when an escape byte is present.
    static const RE2 control(R"(\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\a]*\a)");
    RE2::GlobalReplace(&out, control, "");
  }
  for (char& c : out) {
    if (c == '\r') c = '\n';
  }
  return out;
}

LiveWriter::LiveWriter(EmitFunc emit) : emit_(std::move(emit)) {}

LiveWriter::~LiveWriter() {
  // Only ends the sending: whoever receives the output may be gone by now.
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  wake_.notify_all();
  if (sender_.joinable()) sender_.join();
}

void LiveWriter::Write(std::string_view bytes) {
  std::string direct;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    all_.append(bytes);
    if (all_.size() > kKeepAbove) {
      all_ = std::string(utf8Tail(all_, kKeepTail));
      cut_ = true;
    }
    if (!emit_) return;
    pend_.append(bytes);
    // Above kPendAbove bytes of unshown output, only the last kPendTail bytes stay, after an
    // ellipsis line.
    if (pend_.size() > kPendAbove) pend_ = "…\n" + std::string(utf8Tail(pend_, kPendTail));
    if (!sender_.joinable() && !senderFailed_) {
      try {
        sender_ = std::thread([this] { sendLoop(); });
      } catch (const std::system_error&) {
        senderFailed_ = true;
      }
    }
    // Without a thread of its own the output is shown right here, still outside the lock.
    if (senderFailed_) direct = takeReady(false);
  }
  wake_.notify_all();
  if (!direct.empty()) emit_(direct);
}

// Output counts as ready only when more than the bytes of an unfinished character are pending.
bool LiveWriter::hasReady() const { return pend_.size() > incompleteTail(pend_); }

std::string LiveWriter::takeReady(bool final) {
  const size_t hold = final ? 0 : incompleteTail(pend_);
  const size_t ready = pend_.size() - hold;
  if (ready == 0) return {};
  std::string shown = cleanOutput(toValidUtf8(std::string_view(pend_).substr(0, ready)));
  pend_.erase(0, ready);
  return shown;
}

void LiveWriter::sendLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return closed_ || hasReady(); });
    // Output that follows within the delay goes out in the same burst.
    if (closed_ || wake_.wait_for(lock, kFlushDelay, [this] { return closed_; })) return;
    std::string shown = takeReady(false);
    if (shown.empty()) continue;
    // The lock is released while emitting, so Write can keep appending during a slow receiver.
    lock.unlock();
    emit_(shown);
    lock.lock();
  }
}

void LiveWriter::close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  wake_.notify_all();
  // A burst being shown goes out before the rest.
  if (sender_.joinable()) sender_.join();
  std::string rest;
  {
    std::lock_guard lock(mu_);
    rest = takeReady(true);
  }
  if (!rest.empty() && emit_) emit_(rest);
}

std::string LiveWriter::text() const {
  std::lock_guard lock(mu_);
  std::string out = cleanOutput(toValidUtf8(all_));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // The cut mark goes before the text so the reader sees that the beginning was dropped.
  if (cut_) out.insert(0, kHeadCutMark);
  return out;
}

}  // namespace varnix
