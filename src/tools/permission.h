#pragma once
// What a tool asks the user before it changes something or reaches outside.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "tools/question.h"

namespace varnix {

// 0 refuse, 1 allow once, 2 allow this exact command for the session, 3 allow this kind for the session.
enum class Decision : int { Refuse = 0, Once = 1, SameCommand = 2, Always = 3 };

// The window's answer words: "ja", "gleich", "immer"; anything else refuses.
Decision decisionFromWord(std::string_view word);

// A path of the request that a link inside the project leads elsewhere.
struct Redirect {
  std::string Path;    // as the request names it
  std::string Landed;  // where the change lands, project-relative with "/"
};

struct PermRequest {
  std::string Kind;
  std::string Title;
  std::string Path;
  std::string Command;
  std::string Host;
  std::string Old;
  std::string New;
  bool NoAlways = false;
  std::vector<Question> Questions;
  std::vector<Redirect> Redirects;
};

nlohmann::ordered_json toJson(const PermRequest& r);

struct PermAnswer {
  Decision decision = Decision::Refuse;
  std::string hint;
};
using AskFunc = std::function<PermAnswer(const PermRequest&)>;

// The permission keys.
inline constexpr std::string_view kKeyFiles = "dateien";
inline constexpr std::string_view kKeyCommands = "befehle";
inline constexpr std::string_view kKeyCommit = "commit";
inline constexpr std::string_view kKeyExtension = "erweiterung";
// Followed by the server's and the tool's name: "immer" holds for that tool only.
inline constexpr std::string_view kKeyMcp = "mcp";

inline constexpr std::string_view kPlanRefusal =
    "Der Nutzer hat den Planungsmodus eingestellt: nur lesen und planen. Beschreibe den Plan, statt etwas zu ändern";

}  // namespace varnix
