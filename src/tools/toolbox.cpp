/*
 * Holds a toolbox's changeable state and runs one tool call from start to finish. Run normalises
 * the name, repairs the arguments and checks restriction and plan mode. dispatch then sends the
 * call to a plugin, MCP, a built-in special case or toolRoutes. Mode, restriction, hidden groups,
 * turn and explorer sit behind mu_, and each accessor holds the lock only briefly. Defs filters
 * the offered tools with the same checks Run enforces. Reveal unhides tool groups whose trigger
 * pattern matches a text, and load_tools unhides one group by name.
 */
#include "tools/toolbox.h"

#include <re2/re2.h>

#include "base/quote.h"
#include "base/utf8.h"
#include "model/fix_args.h"
#include "model/tool_name.h"
#include "catalog/catalog.h"
#include "tools/routes.h"
#include "tools/tool_args.h"

namespace varnix {

namespace {

// Matches "pwsh" or "powershell" anywhere in the program string. An empty list gives the default
// shell's name.
std::string shellNameOf(const std::vector<std::string>& shell) {
  if (shell.empty()) return defaultShellName();
  const std::string& program = shell.front();
  return program.find("pwsh") != std::string::npos || program.find("powershell") != std::string::npos
             ? std::string(kPowerShellName)
             : std::string(kBashName);
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

}  // namespace

// Maps each group name to a case-insensitive RE2 pattern. Reveal removes a hidden group when its
// pattern matches anywhere in the text.
const std::vector<std::pair<std::string, std::string>>& groupTriggers() {
  static const std::vector<std::pair<std::string, std::string>> triggers = {
      {"git", R"((?i)\bgit|commit|\bbranch|\brepo|versionsverwaltung)"},
      {"bauen", R"((?i)skill|plug-?in|erweiter|werkzeug|\btools?\b|merk dir)"},
      {"web", R"((?i)https?://|www\.|\binternet|\bonline\b|google|\bweb-?such|\brecherch|\bnachschlag|\bim netz\b)"},
  };
  return triggers;
}

std::string Toolbox::Mode() const {
  std::lock_guard lock(mu_);
  return mode_;
}

void Toolbox::SetMode(std::string mode) {
  std::lock_guard lock(mu_);
  mode_ = std::move(mode);
}

void Toolbox::restrictTo(std::set<std::string> only, bool chat) {
  std::lock_guard lock(mu_);
  only_ = std::move(only);
  chat_ = chat;
}

bool Toolbox::restricted() const {
  std::lock_guard lock(mu_);
  return only_.has_value();
}

bool Toolbox::chatArea() const {
  std::lock_guard lock(mu_);
  return chat_;
}

void Toolbox::Hide(const std::vector<std::string>& groups) {
  std::lock_guard lock(mu_);
  hidden_ = std::set<std::string>(groups.begin(), groups.end());
}

// Matching is done under mu_ because it erases from hidden_; erasing a group that is not hidden
// does nothing.
void Toolbox::Reveal(std::string_view text) {
  // Compiled once; RE2 objects are safe to share between threads.
  static const auto compiled = [] {
    std::vector<std::pair<std::string, std::unique_ptr<RE2>>> out;
    for (const auto& [group, pattern] : groupTriggers()) out.emplace_back(group, std::make_unique<RE2>(pattern));
    return out;
  }();
  std::lock_guard lock(mu_);
  for (const auto& [group, re] : compiled) {
    if (RE2::PartialMatch(text, *re)) hidden_.erase(group);
  }
}

bool Toolbox::isHidden(std::string_view name) const {
  std::lock_guard lock(mu_);
  // load_tools is offered only while some group is still hidden, since otherwise there is nothing
  // left to load.
  if (name == "load_tools") return hidden_.empty();
  for (const std::string& group : hidden_) {
    auto it = toolGroups().find(group);
    // Hidden names that are not known groups hide nothing.
    if (it == toolGroups().end()) continue;
    for (const std::string& tool : it->second) {
      if (tool == name) return true;
    }
  }
  return false;
}

void Toolbox::setTurn(int64_t turn) {
  std::lock_guard lock(mu_);
  turn_ = turn;
}

int64_t Toolbox::turn() const {
  std::lock_guard lock(mu_);
  return turn_;
}

void Toolbox::setExplorer(ExploreFunc explore) {
  std::lock_guard lock(mu_);
  explore_ = std::move(explore);
}

bool Toolbox::hasExplorer() const {
  std::lock_guard lock(mu_);
  return static_cast<bool>(explore_);
}

// Without a restriction every tool passes. In the chat area, names with the plugin prefix also
// pass an explicit list.
bool Toolbox::allowed(std::string_view name) const {
  std::lock_guard lock(mu_);
  if (!only_) return true;
  if (only_->contains(std::string(name))) return true;
  return chat_ && name.starts_with(kPluginPrefix);
}

std::vector<ToolDef> Toolbox::Defs() const {
  // Mode, restriction and explorer are each read under their own short lock, not in one snapshot.
  const bool plan = Mode() == kModePlan;
  const bool searchOff = Search.Provider == "aus";
  const Extensions ext = extensions();
  std::vector<ToolDef> out;
  for (ToolDef& def : allDefs(shellNameOf(Shell))) {
    const std::string& name = def.Function.Name;
    if (!allowed(name)) continue;
    if (name == "use_skill" && ext.skills.empty()) continue;
    if (name == "explore" && !hasExplorer()) continue;
    if (plan && changingTools().contains(name)) continue;
    if (searchOff && name == "web_search") continue;
    if (isHidden(name)) continue;
    out.push_back(std::move(def));
  }
  // Checking the bare prefix asks whether plugins as a whole pass the restriction; plan mode
  // offers no plugins.
  if (!plan && allowed(kPluginPrefix)) {
    for (const Plugin& p : ext.plugins) out.push_back(p.def());
  }
  // In "plan" only what its server calls read-only.
  for (McpOfferedTool& t : mcpTools()) {
    if (!plan || t.readOnly) out.push_back(std::move(t.def));
  }
  return out;
}

// Plugins and MCP tools are repaired against their own declared schemas. An MCP name the hub does
// not know falls through to the built-in repair.
FixedArgs Toolbox::fix(std::string_view name, std::string_view arguments) const {
  if (auto p = plugin(name)) return fixArgsFor(p->def(), arguments);
  if (name.starts_with(kMcpPrefix)) {
    auto hub = mcp();
    if (auto t = hub ? hub->tool(Root, std::string(name)) : std::nullopt) return fixArgsFor(t->def, arguments);
  }
  return fixArgs(name, arguments);
}

ToolResult Toolbox::Run(const Context& ctx, std::string_view rawName, std::string_view arguments) {
  const std::string name = toolName(rawName);
  // Order matters: a repair failure, then a disallowed name, then a plan-mode refusal each prevent
  // the call. Only the refusal is marked Refused.
  FixedArgs fixed = fix(name, arguments);
  Result<std::string> result = std::move(fixed.Arguments);
  if (fixed.Failure) result = fail(std::move(*fixed.Failure));
  if (result && !allowed(name)) result = fail("Werkzeug " + quoteText(name) + " gibt es hier nicht");
  if (result && Mode() == kModePlan && changingTools().contains(name)) {
    result = fail(std::string(kPlanRefusal), ErrorKind::Refused);
  }
  if (result) result = dispatch(ctx, name, *result);
  ToolResult out;
  // Pictures are collected on every call, failed ones included.
  out.Pictures = takePics();
  if (!result) {
    out.Outcome = result.error().is(ErrorKind::Refused) ? ToolOutcome::Refused : ToolOutcome::Failed;
    out.Text = cutEnd(result.error().text(), MaxOutput);
    return out;
  }
  // Commands report how they ended in their first line.
  out.ExitFailed = result->starts_with("Exit-Code: ") && !result->starts_with("Exit-Code: 0\n");
  // Successful output may run 500 bytes past MaxOutput before it is cut, while error text is cut
  // at MaxOutput.
  out.Text = result->size() > MaxOutput + 500 ? cutEnd(*result, MaxOutput + 500) : std::move(*result);
  return out;
}

Result<std::string> Toolbox::dispatch(const Context& ctx, const std::string& name, const std::string& arguments) {
  // Plugins and MCP tools get their raw arguments, before the built-in decoding, which fits only
  // the built-in tools.
  if (auto p = plugin(name)) return runPlugin(ctx, arguments, *p);
  if (name.starts_with(kMcpPrefix)) return runMcp(ctx, name, arguments);
  auto decoded = decodeToolArgs(arguments);
  if (!decoded) return fail(Error::wrap("Argumente passen nicht: %w", decoded.error()));
  const ToolArgs& args = *decoded;
  if (name == "update_plan") {
    if (OnPlan) OnPlan(cleanPlan(args.Items));
    return std::string("Aufgabenliste wird angezeigt.");
  }
  if (name == "load_tools") {
    auto group = toolGroups().find(args.Group);
    // Only a group name known to toolGroups can be loaded.
    if (group == toolGroups().end()) return fail("group muss git, web oder bauen sein");
    {
      std::lock_guard lock(mu_);
      hidden_.erase(args.Group);
    }
    return "Ab jetzt verfügbar: " + joinNames(group->second);
  }
  if (name == "ask_user") return askUser(args.Questions);
  if (name == "explore") {
    // The explorer is copied under the lock and called after releasing it, so the lock is not held
    // while exploring runs.
    ExploreFunc explore;
    {
      std::lock_guard lock(mu_);
      explore = explore_;
    }
    if (!explore) return fail("der Kundschafter ist hier nicht verfügbar");
    return explore(ctx, args.Question);
  }
  auto route = toolRoutes().find(name);
  if (route == toolRoutes().end()) return fail("unbekanntes Werkzeug " + quoteText(name));
  return route->second(*this, ctx, args);
}

Result<std::string> Toolbox::askUser(const std::vector<Question>& questions) {
  std::vector<Question> cleaned = cleanQuestions(questions);
  // Questions that all disappear in cleaning fail the call without asking.
  if (cleaned.empty()) return fail("questions fehlt");
  PermRequest request;
  request.Kind = "question";
  request.Title = "Kurze Rückfrage";
  request.NoAlways = true;
  request.Questions = cleaned;
  // Without an Ask callback a default PermAnswer is used. Only a Refuse decision turns the reply
  // into the "skipped" text, which otherwise depends on the hint.
  const PermAnswer answer = Ask ? Ask(request) : PermAnswer{};
  return answerText(cleaned, answer.decision == Decision::Refuse, answer.hint);
}

}  // namespace varnix
