#pragma once
// Multiple-choice questions the model puts to the user.
#include <string>
#include <vector>

#include "base/json.h"

namespace varnix {

struct Option {
  std::string Label;
  std::string Text;
  bool operator==(const Option&) const = default;
};

struct Question {
  std::string Text;
  std::vector<Option> Options;
  bool Multi = false;
  bool operator==(const Question&) const = default;
};

// An option written as a plain label, as an object ("label"/"name",
// "description"/"text"), or as a string holding such an object.
Result<Option> optionFromJson(const json& j);
Result<Question> questionFromJson(const json& j);
Result<std::vector<Question>> questionsFromJson(const json& list);

nlohmann::ordered_json toJson(const Question& q);

// At most 4 questions of one line each, at most 6 distinct options per
// question, free-answer options dropped.
std::vector<Question> cleanQuestions(const std::vector<Question>& questions);

// The tool result for the model from the user's decision and answer hint.
std::string answerText(const std::vector<Question>& cleaned, bool refused, const std::string& hint);

}  // namespace varnix
