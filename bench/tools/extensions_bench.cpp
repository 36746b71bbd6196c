// Loading skills and plugins, as every opening session and every sent message
// does: 40 skills and 40 plugins, half in the data folder, half in the project.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/toolbox.h"

namespace {

namespace fs = std::filesystem;

// Creates a new directory with a unique name under the system temp folder through mkdtemp, aborts
// the process if that fails, and removes the directory with everything in it when the Folder goes
// out of scope.
struct Folder {
  fs::path path;
  Folder() {
    std::string templ = (fs::temp_directory_path() / "varnix-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    path = templ;
  }
  ~Folder() { fs::remove_all(path); }
};

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// For each i in [from, to), writes one skill folder holding a SKILL.md of about 3 KB and one
// plugin folder holding plugin.json and a roughly 2 KB code.js; fill(data, 0, 20) and
// fill(project, 20, 40) give names 0 to 39, so no two of the 40 clash.
void fill(const fs::path& base, int from, int to) {
  for (int i = from; i < to; ++i) {
    const std::string n = std::to_string(i);
    write(base / "skills" / ("skill-" + n) / "SKILL.md",
          "---\nname: skill-" + n + "\ndescription: Anleitung " + n + "\n---\n\n" + std::string(3000, 'a') + "\n");
    write(base / "plugins" / ("plugin_" + n) / "plugin.json",
          R"({"description":"Werkzeug )" + n +
              R"(","language":"js","name":"x","params":[{"name":"a","type":"text","description":"A","required":true},)"
              R"({"name":"b","type":"zahl","description":"B","required":false}]})");
    write(base / "plugins" / ("plugin_" + n) / "code.js", "console.log(eingabe.a, eingabe.b);\n" + std::string(2000, ' '));
  }
}

void BM_LoadFortySkillsAndFortyPlugins(benchmark::State& state) {
  Folder data;
  Folder project;
  ::setenv("XDG_CONFIG_HOME", data.path.c_str(), 1);
  // Setting XDG_CONFIG_HOME to data first means the twenty written under data/varnix sit in the
  // data folder, and the other twenty sit in the project given as Root.
  fill(data.path / "varnix", 0, 20);
  fill(project.path / ".varnix", 20, 40);
  varnix::Toolbox tb;
  tb.Root = project.path.string();
  // Setup stays outside the loop, so each iteration times only loadExtensions; a result with
  // anything other than 40 of each kind is reported as an error.
  for (auto _ : state) {
    const varnix::Extensions ext = tb.loadExtensions();
    if (ext.skills.size() != 40 || ext.plugins.size() != 40) state.SkipWithError("not everything was loaded");
    benchmark::DoNotOptimize(ext);
  }
}
BENCHMARK(BM_LoadFortySkillsAndFortyPlugins)->Unit(benchmark::kMillisecond);

}  // namespace
