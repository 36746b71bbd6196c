// Runs one search or file search over a folder and prints the tool's result,
// so that it can be timed as a whole process beside other programs.
//   search_cli search FOLDER PATTERN [GLOB] [-i]
//   search_cli find FOLDER PATTERN
#include <cstdio>
#include <string>
#include <string_view>

#include "search/find_files.h"
#include "search/search.h"

int main(int argc, char** argv) {
  using namespace varnix;
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s search|find FOLDER PATTERN [GLOB] [-i]\n", argv[0]);
    return 2;
  }
  const std::string_view mode = argv[1];
  const std::filesystem::path root = std::filesystem::absolute(argv[2]).lexically_normal();
  Result<std::string> out;
  if (mode == "find") {
    out = findFiles(Context::background(), root, argv[3]);
  } else {
    SearchRequest request;
    request.pattern = argv[3];
    for (int i = 4; i < argc; ++i) {
      if (std::string_view(argv[i]) == "-i") request.ignoreCase = true;
      else request.fileGlob = argv[i];
    }
    // The whole folder is searched; the benchmark names no paths below it.
    const ResolvePath whole = [&](std::string_view) -> Result<std::filesystem::path> { return root; };
    out = search(Context::background(), root, whole, request);
  }
  if (!out) {
    std::fprintf(stderr, "%s\n", out.error().text().c_str());
    return 1;
  }
  std::fwrite(out->data(), 1, out->size(), stdout);
  if (!out->ends_with('\n')) std::fputc('\n', stdout);
  return 0;
}
