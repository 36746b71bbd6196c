// The skills and plugins of a live session's toolbox, for the window.
#include <filesystem>
#include <system_error>

#include "app/app.h"
#include "base/log.h"
#include "tools/toolbox.h"

namespace varnix {

Result<Extensions> App::Extensions(const std::string& sid) {
  auto l = openRecord(sid);
  if (!l) return fail(l.error());
  // Reading the files needs no lock of ours; the toolbox guards what it keeps.
  return (*l)->tools->loadExtensions();
}

Status App::DeleteExtension(const std::string& sid, const std::string& kind, const std::string& name, bool project) {
  auto l = openRecord(sid);
  if (!l) return fail(l.error());
  if ((kind != "skills" && kind != "plugins") || !isExtName(name)) return fail("Das gibt es nicht.");
  Toolbox& tools = *(*l)->tools;
  const std::vector<std::string> files = kind == "skills"
                                             ? std::vector<std::string>{"SKILL.md"}
                                             : std::vector<std::string>{"plugin.json", "code.js", "code.ps1", "code.py"};
  for (const std::string& file : files) {
    auto path = tools.extPath(kind, name, file, project);
    if (!path) return fail(path.error());
    std::error_code ec;
    std::filesystem::remove(*path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return fail(file + " lässt sich nicht löschen: " + ec.message());
    }
  }
  if (auto folder = tools.extPath(kind, name, "", project)) {
    // The folder goes only when empty; one still holding files stays.
    std::error_code ec;
    std::filesystem::remove(*folder, ec);
    if (ec) {
      const LogLevel level = ec == std::errc::directory_not_empty ? LogLevel::Debug : LogLevel::Warn;
      logLine(level, "Ordner " + *folder + " bleibt: " + ec.message());
    }
  }
  tools.loadExtensions();
  return {};
}

}  // namespace varnix
