#pragma once
// Dialogs the pages draw themselves: each request goes to every open page (and
// to pages that open while it waits); the first answer ends it everywhere.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "shell/browser/event_hub.h"

namespace varnix {

class PageDialogs {
 public:
  explicit PageDialogs(EventHub& hub) : hub_(hub) {}

  // Shows the request ("kind" and its fields; an "id" is added) and waits for
  // the answer's value, null when the user cancelled. Fails once `end` ran.
  Result<json> ask(nlohmann::ordered_json request);
  // False when no dialog with this id waits (answered already, or never asked).
  bool answer(const std::string& id, json value);
  // Every waiting dialog and every later one fails.
  void end();

 private:
  struct Waiting {
    std::optional<json> value;
  };

  EventHub& hub_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Waiting> waiting_;
  int64_t count_ = 0;
  bool ended_ = false;
};

}  // namespace varnix
