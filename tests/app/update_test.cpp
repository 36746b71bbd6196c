// Updates against the fake home service: the offer, every failure of the
// download leaving the program as it was, and a real swap and start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/update_files.h"
#include "app_rig.h"
#include "base/sha256.h"
#include "fakes/fake_home.h"
#include "services_at.h"

namespace varnix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Updates, VersionComparison) {
  struct Case {
    std::string offered;
    bool newer;
  };
  const std::vector<Case> cases = {
      {"0.12.10", true}, {"0.13.0", true},    {"1.0.0", true},     {"0.12.4", false},   {"0.12.3", false},
      {"0.12", false},   {"0.12.5-beta", false}, {"0.12.5.1", false}, {"0.12.65536", false}, {"0.12.+5", false},
      {"", false},       {"a.b.c", false},   {"0..5", false},
  };
  for (const Case& c : cases) EXPECT_EQ(newer(c.offered, "0.12.4"), c.newer) << c.offered;
}

// A program in a temporary folder that the update replaces, and the fake service offering a new one.
struct UpdateRig {
  fake::FakeHome home;
  ServicesAt services;
  TempDir folder;
  fs::path program = folder / "varnix";
  fs::path marker = folder / "gestartet";
  std::unique_ptr<AppRig> rig;

  explicit UpdateRig(bool accountProfile = true) {
    serviceSettings().homeURL = home.address();
    std::ofstream(program) << "#!/bin/sh\necho alt\n";
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fake::HomeKnobs k;
    k.version = "0.13.0";
    k.program = "#!/bin/sh\necho neu > '" + marker.string() + "'\n";
    home.setKnobs(k);
    rig = std::make_unique<AppRig>([&](Config& cfg) {
      if (!accountProfile) return;
      Profile account;
      account.Name = "Konto";
      account.Account = true;
      cfg.Profiles.push_back(account);
    });
  }
  void change(const std::function<void(fake::HomeKnobs&)>& how) {
    fake::HomeKnobs k = home.knobs();
    how(k);
    home.setKnobs(k);
  }
  std::string programText() const { return readFile(program); }
};

TEST(Updates, OfferShownOnlyWhenItCounts) {
  UpdateRig u;
  auto info = u.rig->call("CheckUpdate", json::array({false}));
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ((*info)["version"], "0.13.0");
  EXPECT_EQ((*info)["mb"], 1);

  const std::vector<std::function<void(fake::HomeKnobs&)>> notCounted = {
      [](fake::HomeKnobs& k) { k.version = "0.12.4"; },
      [](fake::HomeKnobs& k) { k.announcedSize = 0; },
      [](fake::HomeKnobs& k) { k.announcedSize = -5; },
      [](fake::HomeKnobs& k) { k.announcedSize = 209715201; },
      [](fake::HomeKnobs& k) { k.announcedSha256 = std::string(63, 'a'); },
  };
  for (const auto& change : notCounted) {
    UpdateRig v;
    v.change(change);
    auto none = v.rig->call("CheckUpdate", json::array({true}));
    ASSERT_TRUE(none);
    EXPECT_EQ((*none)["version"], "");
    EXPECT_EQ(v.rig->app->installUpdate(v.program).error().text(), "Es gibt gerade keine neuere Version.");
  }

  UpdateRig plain(false);
  auto skipped = plain.rig->call("CheckUpdate", json::array({false}));
  ASSERT_TRUE(skipped);
  EXPECT_EQ((*skipped)["version"], "");
  EXPECT_TRUE(plain.home.calls().empty()) << "no account profile, no question to the service";
}

TEST(Updates, EveryFailedDownloadLeavesTheProgram) {
  struct Case {
    std::function<void(fake::HomeKnobs&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {[](fake::HomeKnobs& k) { k.extraByte = true; },
       "Die geladene Datei ist größer als angekündigt. Versuch es noch einmal."},
      {[](fake::HomeKnobs& k) { k.announcedSha256 = std::string(64, 'a'); },
       "Die Prüfsumme der geladenen Datei stimmt nicht. Es wurde nichts geändert."},
      {[](fake::HomeKnobs& k) { k.announcedSize = static_cast<int64_t>(k.program.size()) + 10; },
       "Die Prüfsumme der geladenen Datei stimmt nicht. Es wurde nichts geändert."},
      {[](fake::HomeKnobs& k) { k.downloadStatus = 500; }, "Der Download ist gerade nicht verfügbar (HTTP 500)."},
      {[](fake::HomeKnobs& k) { k.failAll = 503; }, "Die Zentrale hat gerade Probleme."},
  };
  for (const Case& c : cases) {
    UpdateRig u;
    u.change(c.change);
    const std::string before = u.programText();
    auto done = u.rig->app->installUpdate(u.program);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), c.error);
    EXPECT_EQ(u.programText(), before);
    EXPECT_FALSE(fs::exists(newPath(u.program))) << c.error;
    EXPECT_FALSE(fs::exists(oldPath(u.program)));
    // Sending works again: the update guard was cleared.
    EXPECT_NE(u.rig->app->installUpdate(u.program).error().text(), "varnix wird gerade aktualisiert.");
  }
}

TEST(Updates, SwapStartAndRemovalOfTheOldProgram) {
  UpdateRig u;
  // The offered address redirects: that attempt fails and the service's own download serves.
  u.change([&](fake::HomeKnobs& k) {
    k.datei = u.home.address() + "/datei/varnix";
    k.dateiRedirects = true;
    k.program += std::string(300000, '#');
  });
  ASSERT_TRUE(u.rig->app->installUpdate(u.program));
  EXPECT_TRUE(u.programText().starts_with("#!/bin/sh\necho neu"));
  EXPECT_EQ(fs::status(u.program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(readFile(oldPath(u.program)), "#!/bin/sh\necho alt\n");
  for (int i = 0; i < 200 && !fs::exists(u.marker); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fs::exists(u.marker)) << "the new program was started";
  const auto calls = u.rig->shell->calls();
  EXPECT_EQ(calls.back(), "quit");
  const auto progress = u.rig->shell->named("update");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().payload["percent"], 100);
  const auto homeCalls = u.home.calls();
  EXPECT_NE(std::find(homeCalls.begin(), homeCalls.end(), "GET /datei/varnix"), homeCalls.end());

  EXPECT_EQ(u.rig->app->installUpdate(u.program).error().text(), "varnix wird gerade aktualisiert.");
  removeOld(Context(), u.program);
  EXPECT_FALSE(fs::exists(oldPath(u.program)));
}

TEST(Updates, ANewProgramThatDoesNotStartPutsTheOldBack) {
  UpdateRig u;
  u.change([](fake::HomeKnobs& k) { k.program = "kein Programm, nur Text"; });
  auto done = u.rig->app->installUpdate(u.program);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().text().starts_with("Die neue Version startet nicht, die alte bleibt: ")) << done.error().text();
  EXPECT_EQ(u.programText(), "#!/bin/sh\necho alt\n");
  EXPECT_FALSE(fs::exists(oldPath(u.program)));
}

}  // namespace
}  // namespace varnix::testing
