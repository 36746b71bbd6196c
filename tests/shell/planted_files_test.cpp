// Damaged and planted files in the data folder, met by the real program: no
// hang, no crash, nothing outside the data folder touched, nothing deleted,
// and a German message where the run cannot go on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fakes/fake_model.h"
#include "shell/child_program.h"
#include "support/temp_dir.h"

namespace varnix::testing {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using namespace fake;
using namespace std::chrono_literals;

constexpr std::string_view kOutsideText = "Nicht anfassen\n";

enum class Store { Session, Settings, Index };
enum class Damage { Fifo, LinkAtTemp, LinkAtFile, Folder, NoReadRight, Truncated, InvalidUtf8, Huge };

struct Case {
  Store store;
  Damage damage;
  bool continues;  // the run goes on (defaults, an empty undo list) instead of failing
};

std::string label(const Case& c) {
  static const char* stores[] = {"session", "config.json", "index.json"};
  static const char* damages[] = {"fifo", "link at .tmp", "link at file", "folder", "no read right", "truncated",
                                  "invalid utf-8", "huge"};
  return std::string(stores[static_cast<int>(c.store)]) + " / " + damages[static_cast<int>(c.damage)];
}

void writeBytes(const fs::path& p, std::string_view data) { std::ofstream(p, std::ios::binary) << data; }

class PlantedFiles : public ::testing::Test {
 protected:
  FakeModelServer server;
  TempDir data;
  TempDir project;
  TempDir outside;

  ChildSpec spec(std::vector<std::string> args) {
    args.insert(args.begin(), {VARNIX_PATH, "exec", "--json", "--mode", "auto"});
    return {std::move(args),
            {{"XDG_CONFIG_HOME", data.path().string()},
             {"VARNIX_BASE_URL", server.baseURL()},
             {"VARNIX_MODEL", "fake-model"},
             {"VARNIX_API_KEY", std::nullopt},
             {"NO_COLOR", "1"}},
            project.path().string(),
            false,
            ""};
  }

  // A turn that changes a project file, so every store is written.
  void pushWritingTurn(const std::string& content) {
    const ojson args{{"path", "a.txt"}, {"content", content}};
    server.push({Reply::stream({start(), toolCall(0, "call_" + content, "write_file", args.dump()),
                                finish("tool_calls"), usage(50, 10, 20.0)}),
                 Reply::answer("Fertig.")});
  }

  fs::path storeFile(Store store, const std::string& sid) {
    switch (store) {
      case Store::Session: return data / "varnix" / "sessions" / (sid + ".json");
      case Store::Settings: return data / "varnix" / "config.json";
      case Store::Index: return data / "varnix" / "checkpoints" / sid / "index.json";
    }
    return {};
  }

  void plant(Damage damage, const fs::path& file) {
    const std::string before = readFile(file);
    switch (damage) {
      case Damage::Fifo:
        fs::remove(file);
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        break;
      case Damage::LinkAtTemp:
        fs::create_symlink(outside / "ziel.txt", file.string() + ".tmp");
        break;
      case Damage::LinkAtFile:
        fs::remove(file);
        fs::create_symlink(outside / "ziel.txt", file);
        break;
      case Damage::Folder:
        fs::remove(file);
        fs::create_directories(file / "inhalt");
        break;
      case Damage::NoReadRight:
        fs::permissions(file, fs::perms::none);
        break;
      case Damage::Truncated:
        writeBytes(file, before.substr(0, before.size() / 2));
        break;
      case Damage::InvalidUtf8: {
        // Inside the first key, where only a UTF-8 check can object.
        std::string bad = before;
        bad.insert(bad.find('"') + 1, "\xC3\x28\xFF");
        writeBytes(file, bad);
        break;
      }
      case Damage::Huge:
        writeBytes(file, "[" + std::string(20 << 20, ' ') + "{\"kaputt\"");
        break;
    }
  }
};

TEST_F(PlantedFiles, EveryStoreMeetsEveryDamageCalmly) {
  std::vector<Case> cases;
  for (Store s : {Store::Session, Store::Settings, Store::Index}) {
    for (Damage d : {Damage::Fifo, Damage::LinkAtTemp, Damage::LinkAtFile, Damage::Folder, Damage::NoReadRight,
                     Damage::Truncated, Damage::InvalidUtf8, Damage::Huge}) {
      // A session is written whole, so a link at its temporary name does not stop it.
      const bool continues = s != Store::Session || d == Damage::LinkAtTemp;
      cases.push_back({s, d, continues});
    }
  }
  const std::vector<std::string> english = {"json.exception", "parse error", "No such file", "Too many levels",
                                            "Permission denied", "Is a directory", "syntax error"};
  for (const Case& c : cases) {
    SCOPED_TRACE(label(c));
    if (c.damage == Damage::NoReadRight && ::geteuid() == 0) continue;  // the superuser reads anyway
    server.dropPending();
    fs::remove_all(data / "varnix");
    fs::remove(project / "a.txt");
    writeBytes(outside / "ziel.txt", kOutsideText);

    pushWritingTurn("eins");
    ChildResult first = runChild(spec({"Leg a.txt an"}));
    ASSERT_EQ(first.code, 0) << first.err;
    const size_t at = first.out.rfind("\"sid\":\"");
    ASSERT_NE(at, std::string::npos);
    const std::string sid = first.out.substr(at + 7, first.out.find('"', at + 7) - at - 7);
    const fs::path file = storeFile(c.store, sid);
    ASSERT_TRUE(fs::exists(file));
    plant(c.damage, file);
    if (HasFatalFailure()) return;
    const auto planted = fs::symlink_status(file).type();

    pushWritingTurn("zwei");
    ChildProgram child(spec({"--session", sid, "Noch einmal"}));
    const auto code = child.wait(30s);
    ASSERT_TRUE(code) << "hangs";
    EXPECT_LT(*code, 128) << "ended by a signal";
    EXPECT_EQ(*code == 0, c.continues) << child.err();
    const std::string err = child.err();
    const size_t shown = err.find("Fehler: ");
    if (*code != 0) {
      ASSERT_NE(shown, std::string::npos) << err;
    }
    if (shown != std::string::npos) {
      const std::string message = err.substr(shown, err.find('\n', shown) - shown);
      for (const std::string& word : english) EXPECT_EQ(message.find(word), std::string::npos) << message;
    }

    EXPECT_EQ(readFile(outside / "ziel.txt"), kOutsideText);
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
    // What was planted in place of a store stays until the store is saved
    // again over it; a folder is never removed.
    if (c.damage == Damage::Folder) {
      EXPECT_TRUE(fs::exists(file / "inhalt"));
    }
    if (c.store == Store::Settings && c.damage != Damage::Truncated && c.damage != Damage::InvalidUtf8 &&
        c.damage != Damage::Huge) {
      EXPECT_FALSE(fs::exists(file.string() + ".kaputt")) << "only a read file that does not parse is copied";
    }
    if (c.damage == Damage::Fifo && c.store != Store::Index) {
      EXPECT_EQ(fs::symlink_status(file).type(), planted);
    }
    // A folder in place of the undo index leaves nowhere to record the change, so nothing is written.
    const bool recorded = !(c.store == Store::Index && c.damage == Damage::Folder);
    if (c.continues) {
      EXPECT_EQ(readFile(project / "a.txt"), recorded ? "zwei" : "eins") << child.out();
    }
  }
}

// The copy of a settings file that did not parse is never overwritten by a later failure.
TEST_F(PlantedFiles, BrokenSettingsCopyIsKept) {
  fs::create_directories(data / "varnix");
  const fs::path config = data / "varnix" / "config.json";
  writeBytes(config, "{\"theme\": ");
  server.push(Reply::answer("Eins."));
  ASSERT_EQ(runChild(spec({"Hallo"})).code, 0);
  EXPECT_EQ(readFile(config.string() + ".kaputt"), "{\"theme\": ");

  // Unreadable in another way, then broken differently: the first copy stays.
  fs::remove(config);
  fs::create_directory(config);
  server.push(Reply::answer("Zwei."));
  ASSERT_EQ(runChild(spec({"Hallo"})).code, 0);
  EXPECT_EQ(readFile(config.string() + ".kaputt"), "{\"theme\": ");
  fs::remove(config);
  writeBytes(config, "[kaputt");
  server.push(Reply::answer("Drei."));
  ASSERT_EQ(runChild(spec({"Hallo"})).code, 0);
  EXPECT_EQ(readFile(config.string() + ".kaputt"), "{\"theme\": ");
}

}  // namespace
}  // namespace varnix::testing
