#pragma once
// The seven file tools: list, read, write, edit, delete and move files of the project.
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "tools/tool_args.h"

namespace varnix {

class Toolbox;

Result<std::string> listDir(Toolbox& tb, const std::string& path);
Result<std::string> readFile(Toolbox& tb, const std::string& path, int64_t offset, int64_t limit);
Result<std::string> writeFile(Toolbox& tb, const std::string& path, const std::string& content);
Result<std::string> editFile(Toolbox& tb, const std::string& path, const std::vector<EditArgs>& edits);
Result<std::string> deleteFile(Toolbox& tb, const std::string& path);
Result<std::string> moveFile(Toolbox& tb, const std::string& from, const std::string& to);

}  // namespace varnix
