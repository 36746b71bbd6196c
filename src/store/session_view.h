#pragma once
// A stored history turned into the items the window draws.
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "common/message.h"

namespace varnix {

struct ViewItem {
  // "user", "auto", "thought", "text" or "tool".
  std::string Type;
  // "user": the number of this user message, counting from 1.
  int64_t Turn = 0;
  std::string Name;
  std::string Text;
  // Pictures as data addresses.
  std::vector<std::string> Images;
  std::string Label;
  std::string Summary;
  std::string Args;
  std::string Result;
  bool Failed = false;
  int64_t Seconds = 0;

  bool operator==(const ViewItem&) const = default;
};

// Every member left out when empty, false or zero.
nlohmann::ordered_json toJson(const ViewItem& item);

inline constexpr std::string_view kAutoItemText = "Macht von selbst weiter.";

std::vector<ViewItem> viewItems(const std::vector<Message>& messages);

// The items built message by message: a history that only grew costs only
// its new messages.
class ViewBuilder {
 public:
  void add(const Message& m);
  const std::vector<ViewItem>& items() const { return items_; }
  std::vector<ViewItem> take() && { return std::move(items_); }

 private:
  std::vector<ViewItem> items_;
  // The item of each tool call, by the call's id.
  std::unordered_map<std::string, size_t> callItem_;
  int64_t turn_ = 0;
};

}  // namespace varnix
