/*
 * Decides whether a tool may go ahead, calling Ask only when no earlier answer covers the request.
 * permit first marks file requests that touch protected paths so they can never be allowed for the
 * session. It then reads the mode and the session grants under mu_ and refuses change-making kinds
 * in planning mode. "gleich" and "immer" answers are stored in always_ for later calls.
 */
#include "tools/permission.h"

#include <algorithm>

#include "tools/paths.h"
#include "tools/toolbox.h"

namespace varnix {

Decision decisionFromWord(std::string_view word) {
  // Words are compared exactly, so "Ja", an empty word or any other text refuses.
  if (word == "ja") return Decision::Once;
  if (word == "gleich") return Decision::SameCommand;
  if (word == "immer") return Decision::Always;
  return Decision::Refuse;
}

nlohmann::ordered_json toJson(const PermRequest& r) {
  nlohmann::ordered_json j;
  j["kind"] = r.Kind;
  j["title"] = r.Title;
  j["path"] = r.Path;
  j["command"] = r.Command;
  j["host"] = r.Host;
  j["old"] = r.Old;
  j["new"] = r.New;
  j["noAlways"] = r.NoAlways;
  // questions and redirects are written only when non-empty; every other field is always present,
  // even when empty.
  if (!r.Questions.empty()) {
    j["questions"] = nlohmann::ordered_json::array();
    for (const Question& q : r.Questions) j["questions"].push_back(toJson(q));
  }
  if (!r.Redirects.empty()) {
    j["redirects"] = nlohmann::ordered_json::array();
    for (const Redirect& to : r.Redirects) j["redirects"].push_back({{"path", to.Path}, {"landed", to.Landed}});
  }
  return j;
}

namespace {

// Judged where the change lands too: a link may lead a harmless name into a protected folder.
bool touchesProtected(const PermRequest& r) {
  return sensitive(r.Path) ||
         std::any_of(r.Redirects.begin(), r.Redirects.end(), [](const Redirect& to) { return sensitive(to.Landed); });
}

}  // namespace

Status Toolbox::permit(std::string_view key, const PermRequest& asked) {
  // Requests carry whole file contents; copy only in the rare case that needs a change.
  std::optional<PermRequest> marked;
  // Applies only to file requests. A request already marked NoAlways is not copied.
  if (key == kKeyFiles && !asked.NoAlways && touchesProtected(asked)) {
    marked = asked;
    marked->NoAlways = true;
  }
  const PermRequest& request = marked ? *marked : asked;
  std::string commandKey(key);
  // The NUL separates the key from the command, so a grant reads like "befehle\0make test" and
  // covers exactly that command.
  commandKey += '\0';
  commandKey += request.Command;

  bool skip = false;
  std::string mode;
  {
    std::lock_guard lock(mu_);
    mode = mode_;
    // A NoAlways request never skips the question, so even auto mode asks for protected paths.
    if (!request.NoAlways) {
      skip = always_.contains(std::string(key)) || (key == kKeyCommands && always_.contains(commandKey)) ||
             (key == kKeyFiles && mode == kModeAuto);
    }
  }
  // Checked before the skip result is used, so neither session grants nor auto mode get past
  // planning mode.
  if (mode == kModePlan &&
      (key == kKeyFiles || key == kKeyCommands || key == kKeyCommit || key == kKeyExtension)) {
    return fail(std::string(kPlanRefusal), ErrorKind::Refused);
  }
  if (skip) return {};

  // Without an Ask callback, the default answer refuses.
  const PermAnswer answer = Ask ? Ask(request) : PermAnswer{};
  switch (answer.decision) {
    case Decision::Refuse:
      if (!answer.hint.empty()) return fail("Der Nutzer hat abgelehnt und sagt: " + answer.hint, ErrorKind::Refused);
      return fail("Der Nutzer hat abgelehnt. Frag nach, was er stattdessen möchte.", ErrorKind::Refused);
    case Decision::Once:
      return {};
    case Decision::SameCommand:
    case Decision::Always:
      if (!request.NoAlways) {
        std::lock_guard lock(mu_);
        // "gleich" stores the key with its command; "immer" stores the whole key.
        always_.insert(answer.decision == Decision::SameCommand ? commandKey : std::string(key));
      }
      return {};
  }
  return {};
}

}  // namespace varnix
