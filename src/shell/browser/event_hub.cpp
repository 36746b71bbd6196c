/*
 * Fans server-sent events out to every open page stream: send() formats one message and queues it
 * on each stream under the one mutex, next() takes messages off a stream for the server, and pin()
 * keeps a message by key that each newly opened stream gets before anything else. A stream whose
 * queue would grow past kMaxQueued bytes is closed and emptied. After shutdown() every stream is
 * closed, and streams opened later start closed.
 */
#include "shell/browser/event_hub.h"

#include <algorithm>

namespace varnix {

std::string sseMessage(std::string_view name, const nlohmann::ordered_json& payload) {
  // The JSON text has no line breaks, so one data line carries it.
  std::string out = "event: ";
  out.append(name);
  out += "\ndata: ";
  out += payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  out += "\n\n";
  return out;
}

std::shared_ptr<EventHub::Stream> EventHub::open() {
  auto stream = std::make_shared<Stream>();
  std::lock_guard lock(mu_);
  if (ended_) {
    stream->closed = true;
    return stream;
  }
  for (const auto& [key, message] : pinned_) queueLocked(*stream, message);
  streams_.push_back(stream);
  return stream;
}

void EventHub::close(const std::shared_ptr<Stream>& stream) {
  std::lock_guard lock(mu_);
  stream->closed = true;
  stream->cv.notify_all();
  // Once closed, the stream's next() returns nothing, even with messages still queued.
  std::erase(streams_, stream);
}

void EventHub::queueLocked(Stream& stream, const std::string& message) {
  if (stream.closed) return;
  // The check comes before adding, so a queue never holds more than kMaxQueued bytes.
  if (stream.queued + message.size() > kMaxQueued) {
    // The page stopped reading; it reloads its state when it reconnects.
    stream.closed = true;
    stream.queue.clear();
  } else {
    stream.queue.push_back(message);
    stream.queued += message.size();
  }
  // Wakes a waiting next() in both cases, so it sees either the new message or the close.
  stream.cv.notify_all();
}

void EventHub::send(std::string_view name, const nlohmann::ordered_json& payload) {
  const std::string message = sseMessage(name, payload);
  std::lock_guard lock(mu_);
  for (const auto& stream : streams_) queueLocked(*stream, message);
  // Drops streams this send closed because they overflowed.
  std::erase_if(streams_, [](const auto& s) { return s->closed; });
}

void EventHub::pin(const std::string& key, std::string_view name, const nlohmann::ordered_json& payload) {
  const std::string message = sseMessage(name, payload);
  std::lock_guard lock(mu_);
  pinned_[key] = message;
  for (const auto& stream : streams_) queueLocked(*stream, message);
}

void EventHub::unpin(const std::string& key, std::string_view name, const nlohmann::ordered_json& payload) {
  const std::string message = sseMessage(name, payload);
  std::lock_guard lock(mu_);
  // The message still goes to the open pages, but later streams no longer get it.
  pinned_.erase(key);
  for (const auto& stream : streams_) queueLocked(*stream, message);
}

std::optional<std::string> EventHub::next(Stream& stream, std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  // Returns at once when the stream is closed or holds a message, otherwise waits up to `wait`;
  // the predicate covers spurious wakeups.
  stream.cv.wait_for(lock, wait, [&] { return stream.closed || !stream.queue.empty(); });
  if (stream.closed) return std::nullopt;
  // An empty string means the wait ran out; real messages start with "event: " and are never
  // empty.
  if (stream.queue.empty()) return std::string();
  std::string message = std::move(stream.queue.front());
  stream.queue.pop_front();
  stream.queued -= message.size();
  return message;
}

void EventHub::shutdown() {
  std::lock_guard lock(mu_);
  ended_ = true;
  for (const auto& stream : streams_) {
    stream->closed = true;
    stream->cv.notify_all();
  }
  streams_.clear();
}

size_t EventHub::openStreams() const {
  std::lock_guard lock(mu_);
  // Counts only streams not closed, since a stream closed during pin() or unpin() stays in the
  // list until the next send().
  return static_cast<size_t>(std::count_if(streams_.begin(), streams_.end(), [](const auto& s) { return !s->closed; }));
}

}  // namespace varnix
