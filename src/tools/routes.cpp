/*
 * Builds the table from tool name to handler that Toolbox::dispatch consults after its own special
 * cases. The table is built once, on the first call. Each entry takes the ToolArgs fields its tool
 * needs and passes them, with the toolbox and the call's context, to the file, search, command,
 * background, git, web, page or skill functions. Fields a tool does not use are ignored, and a
 * tool that takes no arguments gets the empty ToolArgs all the same.
 */
#include "tools/routes.h"

#include "search/find_files.h"
#include "search/search.h"
#include "tools/background/background_tools.h"
#include "tools/commands.h"
#include "tools/files/file_tools.h"
#include "tools/paths.h"
#include "tools/toolbox.h"
#include "tools/git/git_tools.h"
#include "tools/page/check.h"
#include "tools/web/web_tools.h"

namespace varnix {

// A function-local static, so the map is built once, the first time it is called. Later calls
// return the same map, and lookups are by exact tool name.
const std::map<std::string, ToolRoute>& toolRoutes() {
  // The immediately invoked lambda lets the whole map be filled before it becomes const.
  static const std::map<std::string, ToolRoute> routes = [] {
    std::map<std::string, ToolRoute> r;
    r["list_dir"] = [](Toolbox& tb, const Context&, const ToolArgs& a) { return listDir(tb, a.Path); };
    r["read_file"] = [](Toolbox& tb, const Context&, const ToolArgs& a) {
      return readFile(tb, a.Path, a.Offset, a.Limit);
    };
    r["write_file"] = [](Toolbox& tb, const Context&, const ToolArgs& a) { return writeFile(tb, a.Path, a.Content); };
    r["edit_file"] = [](Toolbox& tb, const Context&, const ToolArgs& a) {
      // The single edit is wrapped into a one-element list, so edit_file and multi_edit share
      // editFile.
      return editFile(tb, a.Path, {EditArgs{a.OldText, a.NewText, a.ReplaceAll}});
    };
    r["multi_edit"] = [](Toolbox& tb, const Context&, const ToolArgs& a) { return editFile(tb, a.Path, a.Edits); };
    r["delete_file"] = [](Toolbox& tb, const Context&, const ToolArgs& a) { return deleteFile(tb, a.Path); };
    r["move_file"] = [](Toolbox& tb, const Context&, const ToolArgs& a) { return moveFile(tb, a.From, a.To); };
    r["search"] = [](Toolbox& tb, const Context& ctx, const ToolArgs& a) {
      // Paths given to search are resolved against the toolbox root through this callback, which
      // holds tb by reference only for the duration of the call.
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
    // git_status needs nothing from the arguments.
    r["git_status"] = [](Toolbox& tb, const Context& ctx, const ToolArgs&) { return gitStatus(tb, ctx); };
    r["git_diff"] = [](Toolbox& tb, const Context& ctx, const ToolArgs& a) {
      return gitDiff(tb, ctx, a.Path, a.Staged);
    };
    r["git_commit"] = [](Toolbox& tb, const Context& ctx, const ToolArgs& a) {
      return gitCommit(tb, ctx, a.Message, a.Files);
    };
    r["web_fetch"] = [](Toolbox& tb, const Context& ctx, const ToolArgs& a) { return webFetch(tb, ctx, a.URL); };
    r["web_search"] = [](Toolbox& tb, const Context& ctx, const ToolArgs& a) { return webSearch(tb, ctx, a.Query); };
    r["check_page"] = [](Toolbox& tb, const Context& ctx, const ToolArgs& a) {
      return checkPage(tb, ctx, a.Path, a.Click, a.Wait);
    };
    // The skill and plugin tools are Toolbox members; the other entries call free functions.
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
