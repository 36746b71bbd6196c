#pragma once
// The tools the model may call, bound to one folder, with the permission gate
// in front of every change.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/beneath.h"
#include "base/context.h"
#include "base/error.h"
#include "common/message.h"
#include "common/mode.h"
#include "common/plan.h"
#include "mcp/hub.h"
#include "model/fix_args.h"
#include "tools/extensions/extensions.h"
#include "tools/permission.h"
#include "tools/search_config.h"
#include "tools/tool_result.h"

namespace varnix {

class Checkpoints;
class Background;
class CommandChanges;

// The explorer: sends a read-only second agent through the project with a question.
using ExploreFunc = std::function<Result<std::string>(const Context&, const std::string&)>;

class Toolbox {
 public:
  // Folder the tools work in: the project folder, or the chat folder.
  std::string Root;
  AskFunc Ask;
  // Program and leading arguments that run commands.
  std::vector<std::string> Shell;
  size_t MaxOutput = 30000;
  std::shared_ptr<::varnix::Checkpoints> Checkpoints;
  std::shared_ptr<::varnix::Background> Bg;
  // What commands change in the folder; none where it is not recorded.
  std::shared_ptr<CommandChanges> CmdChanges;
  SearchConfig Search;
  std::function<void(const std::string&)> Live;
  std::function<void(const std::vector<PlanItem>&)> OnPlan;
  std::function<void(const std::string&)> OnFile;

  // Ordinal of the current user turn, stamped on every checkpoint entry. Set
  // by the turn while the window may read the definitions.
  void setTurn(int64_t turn);
  int64_t turn() const;
  // The explorer; without one (the default) it is not offered.
  void setExplorer(ExploreFunc explore);
  bool hasExplorer() const;

  // The MCP servers whose tools this folder offers; without a hub none.
  void setMcp(std::shared_ptr<McpHub> hub);
  std::shared_ptr<McpHub> mcp() const;
  // The connected servers' tools as the model is offered them.
  std::vector<McpOfferedTool> mcpTools() const;

  // The definitions for the next model request.
  std::vector<ToolDef> Defs() const;
  // Carries out one call, with the pictures it produced.
  ToolResult Run(const Context& ctx, std::string_view name, std::string_view arguments);
  // The call's arguments repaired against the tool's schema.
  FixedArgs fix(std::string_view name, std::string_view arguments) const;

  std::string Mode() const;
  void SetMode(std::string mode);

  // Offers only these tools (chat area, explorer); `chat` lets plugin tools through.
  void restrictTo(std::set<std::string> only, bool chat);
  // A set of tools was given: the chat area's or the explorer's toolbox.
  bool restricted() const;
  // The toolbox of the plain chat area.
  bool chatArea() const;

  // Replaces the hidden groups.
  void Hide(const std::vector<std::string>& groups);
  // Shows every hidden group whose trigger matches the user's message.
  void Reveal(std::string_view text);
  bool isHidden(std::string_view name) const;
  bool allowed(std::string_view name) const;

  // No error: the tool may act now. Asks the user when the mode and the
  // grants of this session don't decide.
  Status permit(std::string_view key, const PermRequest& request);

  // Puts the cleaned questions to the user; the result text for the model.
  Result<std::string> askUser(const std::vector<Question>& questions);

  // A path the model gave, made safe inside `Root`; the absolute path.
  Result<std::string> resolve(std::string_view path) const;
  // The project-relative form with "/", or `absolute` unchanged when there is none.
  std::string rel(const std::string& absolute) const;
  // The resolved path as it is opened: through `Root`, never by its name alone.
  BeneathPath beneath(const std::string& absolute) const;
  // Writes `data` through the checkpoints (deletes the file when absent) and tells OnFile.
  Status put(const std::string& absolute, std::optional<std::string_view> data);

  // Pictures produced by tools, handed to the agent after each call.
  void addPic(std::string address);
  std::vector<std::string> takePics();
  // A picture file as a tool result; the picture joins the pending ones.
  Result<std::string> readPicture(const std::string& absolute);
  // Runs a tool and shows the picture files it created (at most three).
  Result<std::string> withPictures(const std::function<Result<std::string>()>& tool);

  // Skills and plugins: `kind` is "skills" or "plugins". The project form lies
  // in the folder's ".varnix" and never outside it; empty trailing parts are dropped.
  Result<std::string> extPath(std::string_view kind, std::string_view name, std::string_view file,
                              bool project) const;
  // Reads every skill and plugin afresh and keeps them.
  Extensions loadExtensions();
  // The ones read last.
  Extensions extensions() const;
  // The plugin behind a tool name "plugin_" + name.
  std::optional<Plugin> plugin(std::string_view toolName) const;
  Result<Plugin> readPlugin(const std::string& name, bool project) const;
  // The use_skill tool.
  Result<std::string> useSkill(std::string_view name);
  // The note for a message whose first word is "/" + a skill's name; empty otherwise.
  std::string skillCall(std::string_view message);
  Result<std::string> createSkill(std::string_view name, std::string_view description, std::string_view content,
                                  bool project);
  Result<std::string> createPlugin(std::string_view name, std::string_view description, std::string_view language,
                                   const json& params, std::string_view code, bool project);
  // Runs a plugin tool after the gate; `input` is the call's argument text.
  Result<std::string> runPlugin(const Context& ctx, std::string_view input, const Plugin& plugin);

 private:
  Result<std::string> dispatch(const Context& ctx, const std::string& name, const std::string& arguments);
  // A call of an MCP server's tool, after the gate.
  Result<std::string> runMcp(const Context& ctx, const std::string& name, const std::string& arguments);

  mutable std::mutex mu_;
  std::string mode_ = std::string(kModeAsk);
  std::set<std::string> always_;
  std::set<std::string> hidden_;
  std::optional<std::set<std::string>> only_;
  bool chat_ = false;
  std::vector<std::string> pics_;
  Extensions ext_;
  int64_t turn_ = 0;
  ExploreFunc explore_;
  std::shared_ptr<McpHub> mcp_;
};

// The group triggers, tried against the user's message.
const std::vector<std::pair<std::string, std::string>>& groupTriggers();

}  // namespace varnix
