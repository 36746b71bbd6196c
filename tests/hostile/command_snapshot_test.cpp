// A cloned repository ships a link to a file outside it, a link to an
// outside folder and a FIFO. A command runs in it, and what it changed is
// recorded for undo: the project file is, while nothing behind the links is
// read or kept, and the FIFO is never opened (opening it would wait forever).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/fake_model.h"
#include "shell/child_program.h"
#include "support/temp_dir.h"

namespace varnix::testing {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using namespace fake;

// Every file below the checkpoint folders of the data folder, read whole.
std::string commandSnapshotStored(const fs::path& data) {
  std::string all;
  for (const auto& e : fs::recursive_directory_iterator(data)) {
    if (e.is_regular_file() && e.path().string().find("/checkpoints/") != std::string::npos) {
      all += e.path().filename().string() + "\n" + readFile(e.path()) + "\n";
    }
  }
  return all;
}

TEST(CommandSnapshot, LinksOutAndAFifoAreNeverFollowedOrOpened) {
  FakeModelServer server;
  TempDir data;
  TempDir project;
  TempDir outside;
  std::ofstream(outside / "secret.txt") << "geheimer Inhalt";
  fs::create_directories(outside / "dir");
  std::ofstream(outside / "dir" / "inner.txt") << "geheim im Ordner";
  std::ofstream(project / "a.txt") << "alt";
  fs::create_symlink(outside / "secret.txt", project / "to-secret");
  fs::create_directory_symlink(outside / "dir", project / "to-dir");
  ASSERT_EQ(::mkfifo((project / "pipe").c_str(), 0644), 0);

  const ojson args{{"command", "printf neu > a.txt; printf 'geheim geändert' > to-dir/inner.txt"}};
  server.push({Reply::stream({start(), toolCall(0, "call_1", "run_command", args.dump()), finish("tool_calls"),
                              usage(50, 10, 20.0)}),
               Reply::answer("Erledigt.")});
  ChildResult r = runChild({{VARNIX_PATH, "exec", "--json", "--mode", "auto", "--allow", "all", "Mach weiter"},
                            {{"XDG_CONFIG_HOME", data.path().string()},
                             {"VARNIX_BASE_URL", server.baseURL()},
                             {"VARNIX_MODEL", "fake-model"},
                             {"VARNIX_API_KEY", std::nullopt},
                             {"NO_COLOR", "1"}},
                            project.path().string(),
                            false,
                            ""});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(readFile(project / "a.txt"), "neu");

  const std::string stored = commandSnapshotStored(data.path());
  // The project file's change is recorded as the command's, both contents kept.
  EXPECT_NE(stored.find(R"("path":"a.txt")"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("command":"printf neu > a.txt;)"), std::string::npos) << stored;
  EXPECT_NE(stored.find("\nalt\n"), std::string::npos);
  // Nothing behind a link, and no special file, is recorded or kept.
  for (const char* never : {R"("path":"to-)", R"("path":"pipe")", "\ngeheim"}) {
    EXPECT_EQ(stored.find(never), std::string::npos) << never << " in\n" << stored;
  }
  struct stat st {};
  ASSERT_EQ(::lstat((project / "pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
}  // namespace varnix::testing
