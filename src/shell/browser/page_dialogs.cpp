/*
 * Blocks a caller in ask until a page answers. ask registers an empty Waiting under a new id
 * ("d1", "d2", ...), pins the request on the hub so pages opened later see it, and sleeps on cv_
 * until answer fills the value or end sets ended_; it then unpins, which sends shell:dialogEnd to
 * every open page.
 */
#include "shell/browser/page_dialogs.h"

namespace varnix {

namespace {

constexpr const char* kEndedText = "Das Fenster wird geschlossen.";

}  // namespace

Result<json> PageDialogs::ask(nlohmann::ordered_json request) {
  std::string id;
  {
    std::lock_guard lock(mu_);
    if (ended_) return fail(kEndedText);
    id = "d" + std::to_string(++count_);
    waiting_[id];
  }
  request["id"] = id;
  hub_.pin("dialog:" + id, "shell:dialog", request);

  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return ended_ || waiting_[id].value.has_value(); });
  std::optional<json> value = std::move(waiting_[id].value);
  waiting_.erase(id);
  lock.unlock();
  hub_.unpin("dialog:" + id, "shell:dialogEnd", {{"id", id}});
  // After end, a dialog that got no answer fails.
  if (!value) return fail(kEndedText);
  return std::move(*value);
}

bool PageDialogs::answer(const std::string& id, json value) {
  {
    std::lock_guard lock(mu_);
    auto it = waiting_.find(id);
    if (it == waiting_.end() || it->second.value) return false;
    it->second.value = std::move(value);
  }
  cv_.notify_all();
  return true;
}

void PageDialogs::end() {
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  cv_.notify_all();
}

}  // namespace varnix
