#include "tools/routes.h"

#include "base/quote.h"
#include "search/find_files.h"
#include "search/search.h"
#include "tools/background_tools.h"
#include "tools/commands.h"
#include "tools/file_tools.h"
#include "tools/paths.h"
#include "tools/toolbox.h"
#include "tools/git_tools.h"

namespace varnix {

namespace {

// Tools whose implementation is not part of this build yet answer with a clear text.
ToolRoute unavailable(std::string name) {
  return [name](Toolbox&, const Context&, const ToolArgs&) -> Result<std::string> {
    return fail("Das Werkzeug " + quoteText(name) + " ist in dieser Version von varnix noch nicht verfügbar.");
  };
}

}  // namespace

const std::map<std::string, ToolRoute>& toolRoutes() {
  static const std::map<std::string, ToolRoute> routes = [] {
    std::map<std::string, ToolRoute> r;
    for (const char* name : {"web_search", "web_fetch", "check_page"}) {
      r[name] = unavailable(name);
    }
    r["list_dir"] = [](Toolbox& tb, const Context&, const ToolArgs& a) { return listDir(tb, a.Path); };
    r["read_file"] = [](Toolbox& tb, const Context&, const ToolArgs& a) {
      return readFile(tb, a.Path, a.Offset, a.Limit);
    };
    r["write_file"] = [](Toolbox& tb, const Context&, const ToolArgs& a) { return writeFile(tb, a.Path, a.Content); };
    r["edit_file"] = [](Toolbox& tb, const Context&, const ToolArgs& a) {
      return editFile(tb, a.Path, {EditArgs{a.OldText, a.NewText, a.ReplaceAll}});
    };
    r["multi_edit"] = [](Toolbox& tb, const Context&, const ToolArgs& a) { return editFile(tb, a.Path, a.Edits); };
    r["delete_file"] = [](Toolbox& tb, const Context&, const ToolArgs& a) { return deleteFile(tb, a.Path); };
    r["move_file"] = [](Toolbox& tb, const Context&, const ToolArgs& a) { return moveFile(tb, a.From, a.To); };
    r["search"] = [](Toolbox& tb, const Context& ctx, const ToolArgs& a) {
      return search(ctx, tb.Root, [&tb](std::string_view p) { return resolve(tb.Root, p); },
                    SearchRequest{a.Pattern, a.Path, a.FileGlob, a.IgnoreCase});
    };
    r["find_files"] = [](Toolbox& tb, const Context& ctx, const ToolArgs& a) {
      return findFiles(ctx, tb.Root, a.Pattern);
    };
    r["run_command"] = [](Toolbox& tb, const Context& ctx, const ToolArgs& a) {
      return runCommand(tb, ctx, a.Command, a.TimeoutSec);
    };
    r["start_background"] = [](Toolbox& tb, const Context& ctx, const ToolArgs& a) {
      return startBackground(tb, ctx, a.Command);
    };
    r["read_background"] = [](Toolbox& tb, const Context&, const ToolArgs& a) { return readBackground(tb, a.ID); };
    r["stop_background"] = [](Toolbox& tb, const Context&, const ToolArgs& a) { return stopBackground(tb, a.ID); };
    r["git_status"] = [](Toolbox& tb, const Context& ctx, const ToolArgs&) { return gitStatus(tb, ctx); };
    r["git_diff"] = [](Toolbox& tb, const Context& ctx, const ToolArgs& a) {
      return gitDiff(tb, ctx, a.Path, a.Staged);
    };
    r["git_commit"] = [](Toolbox& tb, const Context& ctx, const ToolArgs& a) {
      return gitCommit(tb, ctx, a.Message, a.Files);
    };
    r["use_skill"] = [](Toolbox& tb, const Context&, const ToolArgs& a) { return tb.useSkill(a.Name); };
    r["create_skill"] = [](Toolbox& tb, const Context&, const ToolArgs& a) {
      return tb.createSkill(a.Name, a.Description, a.Content, a.Project);
    };
    r["create_plugin"] = [](Toolbox& tb, const Context&, const ToolArgs& a) {
      return tb.createPlugin(a.Name, a.Description, a.Language, a.Params, a.Code, a.Project);
    };
    return r;
  }();
  return routes;
}

}  // namespace varnix
