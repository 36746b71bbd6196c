/*
 * Answers "perm" payloads on one worker thread started by the constructor. push queues a payload
 * and loop takes payloads off in order. handle uses automaticReply, or else asks at the terminal
 * through `dialogue_`, which writes with the output's say and reads with readLine. The reply goes
 * out through `answer_` unless a close came in between. close sets the flag, empties the queue,
 * cancels the input so a waiting question ends, and joins the thread.
 */
#include "shell/terminal/perm_answerer.h"

#include "shell/terminal/json_field.h"

namespace varnix {

namespace {

// Questions that do not parse are skipped; a missing or non-array "questions" gives an empty list.
std::vector<Question> questionsOf(const nlohmann::ordered_json& request) {
  std::vector<Question> out;
  auto it = request.find("questions");
  if (it == request.end() || !it->is_array()) return out;
  for (const auto& q : *it) {
    if (auto parsed = questionFromJson(json(q))) {
      out.push_back(*parsed);
    }
  }
  return out;
}

}  // namespace

// Questions are asked at a terminal and answered "nein" without one. Everything else gets "ja"
// with All, "nein" with None or without a terminal, and is asked with Ask at a terminal.
std::optional<PermReply> automaticReply(const std::string& kind, AllowPolicy allow, bool terminal) {
  if (kind == "question") {
    if (terminal) return std::nullopt;
    return PermReply{"nein", ""};
  }
  if (allow == AllowPolicy::All) return PermReply{"ja", ""};
  if (allow == AllowPolicy::None || !terminal) return PermReply{"nein", ""};
  return std::nullopt;
}

PermAnswerer::PermAnswerer(AllowPolicy allow, bool terminal, bool report, EventOutput& output, LineInput& input,
                           AnswerFunc answer)
    : allow_(allow), terminal_(terminal), report_(report), output_(output), input_(input), answer_(std::move(answer)) {
  dialogue_.say = [this](std::string_view text) { output_.say(text); };
  dialogue_.read = [this] { return input_.readLine(); };
  thread_ = std::thread([this] { loop(); });
}

// Calling close again is harmless: the thread is then no longer joinable.
PermAnswerer::~PermAnswerer() { close(); }

void PermAnswerer::push(const nlohmann::ordered_json& request) {
  {
    std::lock_guard lock(mu_);
    // After close, new payloads are dropped.
    if (closed_) return;
    queue_.push_back(request);
  }
  cv_.notify_all();
}

void PermAnswerer::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    queue_.clear();
  }
  cv_.notify_all();
  input_.cancel();
  if (thread_.joinable()) thread_.join();
}

void PermAnswerer::loop() {
  for (;;) {
    nlohmann::ordered_json request;
    {
      std::unique_lock lock(mu_);
      // `closed_` is checked before the queue, so nothing left queued at close is handled.
      cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      if (closed_) return;
      request = std::move(queue_.front());
      queue_.pop_front();
    }
    handle(request);
  }
}

void PermAnswerer::handle(const nlohmann::ordered_json& request) {
  const std::string kind = stringField(request, "kind");
  std::string title = stringField(request, "title");
  // Any redirects are added to the title that is reported or asked about.
  if (const std::string redirects = redirectsText(request); !redirects.empty()) {
    title += " (Verknüpfung: " + redirects + ")";
  }
  std::optional<PermReply> reply = automaticReply(kind, allow_, terminal_);
  // The four reports are: a skipped question, an allowed action, a refusal under None, and a
  // refusal because nobody can be asked.
  if (reply && report_) {
    if (kind == "question") output_.say("Rückfrage der KI ohne Terminal übersprungen – sie entscheidet selbst.\n");
    else if (reply->how == "ja") output_.say("Erlaubt: " + title + "\n");
    else if (allow_ == AllowPolicy::None) output_.say("Abgelehnt: " + title + "\n");
    else output_.say("Abgelehnt, weil niemand am Terminal gefragt werden kann (siehe --allow): " + title + "\n");
  }
  if (!reply) {
    reply = kind == "question" ? askQuestions(questionsOf(request), dialogue_) : askPermission(request, dialogue_);
  }
  {
    // A question ended by the close is void; the backend refused it already.
    std::lock_guard lock(mu_);
    if (closed_) return;
  }
  // A payload without a string "id" is answered with an empty id.
  answer_(stringField(request, "id"), reply->how, reply->hint);
}

}  // namespace varnix
