#pragma once
// Permission questions and the model's questions, asked at the terminal.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "tools/question.h"

namespace varnix {

struct Dialogue {
  // Shows text as it is (the caller adds line breaks).
  std::function<void(std::string_view)> say;
  // The next line typed; nothing when the input ended or the question is void.
  std::function<std::optional<std::string>()> read;
};

// The answer word for `Answer` ("ja", "gleich", "immer", "nein") and the hint.
struct PermReply {
  std::string how;
  std::string hint;
  bool operator==(const PermReply&) const = default;
};

// Where links inside the project lead the request's paths, as
// "g/config → .git/config" joined by ", "; empty when no link redirects one.
std::string redirectsText(const nlohmann::ordered_json& request);

// A permission question (a "perm" payload of any kind but "question"): j, n
// with an optional text for the model, immer, and gleich for commands.
PermReply askPermission(const nlohmann::ordered_json& request, const Dialogue& dialogue);

// The model's questions one after the other: a number, several for a
// multiple choice, or an own answer. "ja" with the JSON list of answers, or
// "nein" (the model decides) when every question was left open.
PermReply askQuestions(const std::vector<Question>& questions, const Dialogue& dialogue);

}  // namespace varnix
