#include "mcp/stdio_transport.h"

#include <condition_variable>
#include <fmt/format.h>

#include "base/log.h"
#include "base/quote.h"
#include "base/trim.h"
#include "base/utf8.h"

namespace varnix {

namespace {

// A message longer than this is no message: the server is broken.
constexpr size_t kMaxLine = 32u << 20;
// How long a server may take to end by itself once its input is closed.
constexpr auto kEndGrace = std::chrono::milliseconds(500);

}  // namespace

StdioTransport::StdioTransport(McpServerConfig config, std::string folder)
    : config_(std::move(config)), folder_(std::move(folder)) {}

StdioTransport::~StdioTransport() { close(); }

Status StdioTransport::open(McpTransportEvents events) {
  events_ = std::move(events);
  ProcessSpec spec;
  spec.program = config_.Command;
  spec.args = config_.Args;
  spec.folder = folder_;
  for (const auto& [name, value] : config_.Env) spec.env.emplace_back(name, value);
  spec.liveInput = true;
  spec.output = [this](std::string_view b) { onOutput(b); };
  spec.errors = [this](std::string_view b) { onErrors(b); };
  spec.outputWait = kEndGrace;
  auto group = startGroup(std::move(spec));
  if (!group) return fail(group.error());
  {
    std::lock_guard lock(mu_);
    group_ = *group;
  }
  waiter_ = std::thread([this] { waitForEnd(); });
  return {};
}

void StdioTransport::waitForEnd() {
  const int code = group_->wait();
  // What the server left running goes with it; its output then closes.
  group_->release(false);
  group_->finishOutput();
  bool closing = false;
  {
    std::lock_guard lock(mu_);
    closing = closing_;
  }
  if (!closing && events_.closed) {
    events_.closed(code >= 0 ? fmt::format("Der Server hat sich beendet (Code {})", code)
                             : std::string("Der Server wurde beendet"));
  }
}

void StdioTransport::onOutput(std::string_view bytes) {
  pending_.append(bytes);
  size_t start = 0;
  for (size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string_view line(pending_.data() + start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    auto msg = parseJson(line);
    if (!msg || !msg->is_object()) {
      // Servers that print their own notes on standard output exist; such a
      // line is not a message, and the next one may be.
      logLine(LogLevel::Debug, "MCP-Server " + quoteText(config_.Name) + " schrieb eine Zeile, die keine Nachricht ist");
      continue;
    }
    if (events_.message) events_.message(std::move(*msg));
  }
  pending_.erase(0, start);
  if (pending_.size() > kMaxLine) {
    logLine(LogLevel::Warn, "MCP-Server " + quoteText(config_.Name) + " schrieb eine zu lange Zeile; er wird beendet");
    pending_.clear();
    std::lock_guard lock(mu_);
    // The output may flow before open() has kept the group.
    if (group_) group_->kill();
  }
}

void StdioTransport::onErrors(std::string_view bytes) {
  std::lock_guard lock(mu_);
  tail_.append(bytes);
  if (tail_.size() > 2 * kTailLimit) tail_ = std::string(utf8Tail(tail_, kTailLimit));
}

Status StdioTransport::send(const json& message, const Context& ctx) {
  std::shared_ptr<ProcGroup> group;
  {
    std::lock_guard lock(mu_);
    group = group_;
  }
  if (!group) return fail("Der Server läuft nicht");
  // dump() escapes line breaks inside strings, so a message is one line.
  std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace);
  line.push_back('\n');
  return group->writeInput(line, ctx);
}

void StdioTransport::close() {
  std::shared_ptr<ProcGroup> group;
  {
    std::lock_guard lock(mu_);
    if (closing_) return;
    closing_ = true;
    group = group_;
  }
  if (!group) return;
  // The protocol's way to end: the input closes, the server ends by itself;
  // one that does not is ended with all it started.
  group->closeInput();
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  std::thread watch([&] {
    group->wait();
    std::lock_guard lock(m);
    ended = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(m);
    cv.wait_for(lock, kEndGrace, [&] { return ended; });
  }
  group->kill();
  watch.join();
  if (waiter_.joinable()) waiter_.join();
}

std::string StdioTransport::diagnostics() const {
  std::lock_guard lock(mu_);
  return std::string(trimSpace(utf8Tail(tail_, kTailLimit)));
}

long StdioTransport::groupId() const {
  std::lock_guard lock(mu_);
  return group_ ? group_->id() : -1;
}

}  // namespace varnix
