#pragma once
// The arguments of a built-in tool call, decoded from the model's JSON.
#include <string>
#include <vector>

#include "base/json.h"
#include "common/plan.h"
#include "tools/question.h"

namespace varnix {

struct EditArgs {
  std::string OldText;
  std::string NewText;
  bool ReplaceAll = false;
};

struct ToolArgs {
  std::string Path, Content, Pattern, Command, From, To, ID, Message, Query, URL, Group, Click, Question, Name,
      Description, Language, Code;
  int64_t Wait = 0;
  bool Project = false;
  // The plugin parameters as written; the plugin builder reads them.
  json Params;
  int64_t Offset = 0;
  int64_t Limit = 0;
  std::string OldText, NewText;
  bool ReplaceAll = false;
  std::string FileGlob;
  bool IgnoreCase = false;
  int64_t TimeoutSec = 0;
  bool Staged = false;
  std::vector<EditArgs> Edits;
  std::vector<std::string> Files;
  std::vector<PlanItem> Items;
  std::vector<::varnix::Question> Questions;
};

// Keys match without regard to case; unknown keys are ignored; a value of the
// wrong type fails with a German text naming the key.
Result<ToolArgs> decodeToolArgs(std::string_view arguments);

}  // namespace varnix
