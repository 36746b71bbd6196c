// Updates against the fake home service: the offer asked for this system, each
// kind of install (a folder the user owns, a package, a build tree), every
// failure leaving the program as it was, and the restart with its arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "account/install_kind.h"
#include "account/update_files.h"
#include "account/update_package.h"
#include "app_rig.h"
#include "base/sha256.h"
#include "fakes/fake_home.h"
#include "platform/data_dir.h"
#include "services_at.h"

namespace varnix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A new program that answers --version and, started, writes its arguments and
// the handed-over token into `marker`.
std::string updateNewProgram(const std::string& version, const fs::path& marker) {
  // For --version the script prints the given version and exits. Otherwise it writes each argument
  // on its own line, then the token line, into marker.tmp. The final mv makes the marker appear
  // all at once, so updateAppears never reads a half-written file.
  return "#!/bin/sh\nif [ \"$1\" = --version ]; then echo " + version + "; exit 0; fi\n" +
         "printf '%s\\n' \"$@\" > '" + marker.string() + ".tmp'\n" + "echo \"token=$VARNIX_BROWSER_TOKEN\" >> '" +
         marker.string() + ".tmp'\nmv '" + marker.string() + ".tmp' '" + marker.string() + "'\n";
}

void updateExecutable(const fs::path& file, const std::string& text) {
  std::ofstream(file) << text;
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

bool updateAppears(const fs::path& file) {
  // The restarted program runs on its own. Polling 500 times at 10 ms gives it up to 5 seconds to
  // write its marker.
  for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(10ms);
  return fs::exists(file);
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
    // The service address is set before the rig is built, so every check and download goes to the
    // fake.
    serviceSettings().homeURL = home.address();
    // The old program's exact text is compared after each failure to show that the file was not
    // replaced.
    updateExecutable(program, "#!/bin/sh\necho alt\n");
    fake::HomeKnobs k;
    k.version = "0.13.0";
    // The offered program reports the same version it is offered as, so the version probe after
    // download passes unless a test changes it.
    k.program = updateNewProgram("0.13.0", marker);
    home.setKnobs(k);
    rig = std::make_unique<AppRig>([&](Config& cfg) {
      if (!accountProfile) return;
      Profile account;
      account.Name = "Konto";
      account.Account = true;
      cfg.Profiles.push_back(account);
    });
  }
  // The knobs are read, changed and written back, so a change keeps every other setting of the
  // fake.
  void change(const std::function<void(fake::HomeKnobs&)>& how) {
    fake::HomeKnobs k = home.knobs();
    how(k);
    home.setKnobs(k);
  }
  Installation inFolder() const { return Installation{InstallKind::Folder, program}; }
  std::string programText() const { return readFile(program); }
  bool quit() const {
    const auto calls = rig->shell->calls();
    // A "quit" call in the shell's record shows the app asked to end after starting the new
    // program.
    return std::find(calls.begin(), calls.end(), "quit") != calls.end();
  }
};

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
  // Each offer is compared with 0.12.4. Parts compare as numbers, so 0.12.10 is newer. Equal
  // versions are not newer. The two-part, four-part, suffixed, signed, empty, non-numeric,
  // empty-part and 65536-part forms all count as no newer version.
  for (const Case& c : cases) EXPECT_EQ(newer(c.offered, "0.12.4"), c.newer) << c.offered;
}

TEST(Updates, OfferIsAskedForThisSystemAndTakenOnlyWithItsFile) {
  UpdateRig u;
  // false is the unasked check, the kind made at start. With a folder install and an account
  // profile it still asks the service once.
  auto info = u.rig->app->checkUpdate(false, u.inFolder());
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->Version, "0.13.0");
  EXPECT_EQ(info->MB, 1);
  EXPECT_EQ(info->Manual, "");
  ASSERT_EQ(u.home.offerQuestions().size(), 1u);
  EXPECT_TRUE(u.home.offerQuestions()[0].starts_with("arch=")) << u.home.offerQuestions()[0];
  // The offer question starts with arch and ends with the install kind and system. For a folder
  // install the kind is "ordner".
  EXPECT_TRUE(u.home.offerQuestions()[0].ends_with("&install=ordner&system=linux")) << u.home.offerQuestions()[0];

  // Each change makes the offer not count. Examples are the same version, a size of zero or below,
  // a size one byte over 200 MiB (209715201 = 200 × 1048576 + 1), a checksum one hex digit short,
  // a Windows-only file, and a file address that is a .deb or has no file name.
  const std::vector<std::function<void(fake::HomeKnobs&)>> notCounted = {
      [](fake::HomeKnobs& k) { k.version = "0.12.4"; },
      [](fake::HomeKnobs& k) { k.announcedSize = 0; },
      [](fake::HomeKnobs& k) { k.announcedSize = -5; },
      [](fake::HomeKnobs& k) { k.announcedSize = 209715201; },
      [](fake::HomeKnobs& k) { k.announcedSha256 = std::string(63, 'a'); },
      // A service that knows only the Windows program offers it to everyone.
      [](fake::HomeKnobs& k) { k.windowsOnly = true; },
      [](fake::HomeKnobs& k) { k.datei = "https://dienst.example/download/varnix.deb"; },
      [](fake::HomeKnobs& k) { k.datei = "https://dienst.example/"; },
  };
  for (const auto& change : notCounted) {
    UpdateRig v;
    v.change(change);
    // Even the asked check (true) reports no version here. installUpdate then refuses, and the
    // record of service calls shows no download.
    auto none = v.rig->app->checkUpdate(true, v.inFolder());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->Version, "");
    EXPECT_EQ(v.rig->app->installUpdate(v.inFolder()).error().text(), "Es gibt gerade keine neuere Version.");
    const auto calls = v.home.calls();
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const std::string& c) { return c.find("/download") != std::string::npos; }))
        << "nothing is downloaded";
    EXPECT_EQ(v.programText(), "#!/bin/sh\necho alt\n");
  }

  // A package install takes only a package file; the Windows program never.
  for (bool windowsOnly : {false, true}) {
    // For a package install, the offer counts only while a package file is offered. With
    // windowsOnly there is none, and the version stays empty.
    UpdateRig p;
    p.change([&](fake::HomeKnobs& k) { k.windowsOnly = windowsOnly; });
    auto offer = p.rig->app->checkUpdate(true, Installation{InstallKind::Package, p.program});
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->Version, windowsOnly ? "" : "0.13.0");
    EXPECT_TRUE(p.home.offerQuestions().back().ends_with("&install=deb&system=linux"));
  }

  UpdateRig plain(false);
  // Through the bridge only the asked flag is passed. Without an account profile nothing reaches
  // the service.
  auto skipped = plain.rig->call("CheckUpdate", json::array({false}));
  ASSERT_TRUE(skipped);
  EXPECT_EQ((*skipped)["version"], "");
  EXPECT_TRUE(plain.home.calls().empty()) << "no account profile, no question to the service";
}

TEST(Updates, EveryFailedDownloadOrProbeLeavesTheProgram) {
  struct Case {
    std::function<void(fake::HomeKnobs&)> change;
    std::string error;
  };
  // The failures cover a file longer than announced and a wrong checksum. An announced size 10
  // bytes too big shows up as a checksum mismatch. A download status, a failure of every call, and
  // three probes of the new program complete the list: exit code 127 with its stderr, a wrong
  // version, and a text file that cannot run.
  const std::vector<Case> cases = {
      {[](fake::HomeKnobs& k) { k.extraByte = true; },
       "Die geladene Datei ist größer als angekündigt. Versuch es noch einmal."},
      {[](fake::HomeKnobs& k) { k.announcedSha256 = std::string(64, 'a'); },
       "Die Prüfsumme der geladenen Datei stimmt nicht. Es wurde nichts geändert."},
      {[](fake::HomeKnobs& k) { k.announcedSize = static_cast<int64_t>(k.program.size()) + 10; },
       "Die Prüfsumme der geladenen Datei stimmt nicht. Es wurde nichts geändert."},
      {[](fake::HomeKnobs& k) { k.downloadStatus = 500; }, "Der Download ist gerade nicht verfügbar (HTTP 500)."},
      {[](fake::HomeKnobs& k) { k.failAll = 503; }, "Die Zentrale hat gerade Probleme."},
      // A program whose libraries are missing ends at once with 127.
      {[](fake::HomeKnobs& k) { k.program = "#!/bin/sh\necho 'libfehlt.so.1: cannot open shared object file' >&2\nexit 127\n"; },
       "Die neue Version startet nicht, die alte bleibt: sie endet mit dem Code 127 (libfehlt.so.1: cannot open shared "
       "object file)"},
      {[](fake::HomeKnobs& k) { k.program = "#!/bin/sh\necho 0.12.9\n"; },
       "Die neue Version startet nicht, die alte bleibt: sie meldet die Version \"0.12.9\" statt 0.13.0"},
      {[](fake::HomeKnobs& k) { k.program = "kein Programm, nur Text"; },
       "Die neue Version startet nicht, die alte bleibt: "},
  };
  for (const Case& c : cases) {
    UpdateRig u;
    u.change(c.change);
    const std::string before = u.programText();
    auto done = u.rig->app->installUpdate(u.inFolder());
    ASSERT_FALSE(done);
    // Only the start of each message is fixed by the case. For the text file, only the prefix is
    // given.
    EXPECT_TRUE(done.error().text().starts_with(c.error)) << done.error().text();
    EXPECT_EQ(u.programText(), before);
    // Neither the new download nor a kept copy of the old program stays beside the program after a
    // failure.
    EXPECT_FALSE(fs::exists(newPath(u.program))) << c.error;
    EXPECT_FALSE(fs::exists(oldPath(u.program)));
    EXPECT_FALSE(u.quit()) << "the old program keeps running";
    // The update guard was cleared.
    EXPECT_NE(u.rig->app->installUpdate(u.inFolder()).error().text(), "varnix wird gerade aktualisiert.");
  }
}

TEST(Updates, FolderInstallSwapsAndRestartsWithItsArguments) {
  UpdateRig u;
  // The offered address redirects: no file, nothing changed.
  u.change([&](fake::HomeKnobs& k) {
    // The offered address answers with a redirect. The download does not follow it, so it ends as
    // HTTP 302 and nothing changes.
    k.datei = u.home.address() + "/datei/varnix";
    k.dateiRedirects = true;
  });
  EXPECT_EQ(u.rig->app->installUpdate(u.inFolder()).error().text(), "Der Download ist gerade nicht verfügbar (HTTP 302).");
  EXPECT_EQ(u.programText(), "#!/bin/sh\necho alt\n");

  u.change([&](fake::HomeKnobs& k) {
    k.datei.clear();
    k.program += std::string(300000, '#');
  });
  const std::string token(64, 'b');
  // The restart gets these arguments and the token in its environment. The path with a space must
  // reach the new program as one argument, which the marker shows as one line.
  u.rig->app->setRestart({{"--browser", "--port", "4711", "--no-open", "/tmp/mein projekt"}, {{"VARNIX_BROWSER_TOKEN", token}}});
  ASSERT_TRUE(u.rig->app->installUpdate(u.inFolder()));
  EXPECT_TRUE(u.programText().starts_with("#!/bin/sh\nif [ \"$1\" = --version ]"));
  EXPECT_EQ(fs::status(u.program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(readFile(oldPath(u.program)), "#!/bin/sh\necho alt\n");
  ASSERT_TRUE(updateAppears(u.marker)) << "the new program was started";
  EXPECT_EQ(readFile(u.marker), "--browser\n--port\n4711\n--no-open\n/tmp/mein projekt\ntoken=" + token + "\n");
  EXPECT_TRUE(u.quit());
  const auto progress = u.rig->shell->named("update");
  ASSERT_FALSE(progress.empty());
  // The last progress event of the update reaches 100 percent.
  EXPECT_EQ(progress.back().payload["percent"], 100);
  const auto homeCalls = u.home.calls();
  EXPECT_NE(std::find(homeCalls.begin(), homeCalls.end(), "GET /download/linux/varnix"), homeCalls.end());

  // After a successful install the update guard stays set, so a second install is refused.
  EXPECT_EQ(u.rig->app->installUpdate(u.inFolder()).error().text(), "varnix wird gerade aktualisiert.");
  // The next start tidies up, a broken-off download too.
  std::ofstream(newPath(u.program)) << "halb";
  removeOld(Context(), u.program);
  EXPECT_FALSE(fs::exists(oldPath(u.program)));
  EXPECT_FALSE(fs::exists(newPath(u.program)));
}

// Fake package tools first on the search path: dpkg knows the program, apt-get
// "installs" the package file over it; each records what it was asked.
struct FakePackageTools {
  TempDir bin;
  fs::path log = bin / "gefragt";
  std::unique_ptr<ScopedEnv> path;

  FakePackageTools(const fs::path& program, int aptExit, bool withPkexec) {
    // Each fake tool appends its own name and its arguments as one line to the log.
    const std::string record = "echo \"$(basename \"$0\") $*\" >> '" + log.string() + "'\n";
    // dpkg answers only for `dpkg -S <program>`, with `$2` as the program path. It prints an owner
    // line, so findInstallation sees a package install.
    updateExecutable(bin / "dpkg", "#!/bin/sh\n" + record + "[ \"$2\" = '" + program.string() + "' ] || exit 1\necho \"varnix: $2\"\n");
    updateExecutable(bin / "apt-get", "#!/bin/sh\n" + record + (aptExit != 0 ? "echo 'E: Paket kaputt'\nexit " + std::to_string(aptExit) + "\n" : "") +
                                          "cat \"$3\" > '" + program.string() + "'\n");
    // pkexec only records its arguments and runs them, so the apt-get it starts also records
    // itself.
    if (withPkexec) updateExecutable(bin / "pkexec", "#!/bin/sh\n" + record + "exec \"$@\"\n");
    // Only these tools: a real pkexec or apt-get of the machine is never reached.
    for (const char* tool : {"cat", "basename", "mv"}) fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool);
    path = std::make_unique<ScopedEnv>("PATH", bin.path().c_str());
  }
  std::string asked() const { return fs::exists(log) ? readFile(log) : ""; }
};

TEST(Updates, PackageInstallGoesThroughThePackageManager) {
  UpdateRig u;
  FakePackageTools tools(u.program, 0, true);
  // findInstallation asks the fake dpkg, whose answer makes this a Package install.
  const Installation found = findInstallation(Context(), u.program);
  ASSERT_EQ(found.kind, InstallKind::Package);
  u.rig->app->setRestart({{"--no-open"}, {}});
  ASSERT_TRUE(u.rig->app->installUpdate(found));
  // The package file is downloaded under the data folder, named after the offered version.
  const fs::path deb = dataDir() / "update" / "varnix_0.13.0_amd64.deb";
  EXPECT_EQ(tools.asked(), "dpkg -S " + u.program.string() + "\napt-get install -y " + deb.string() + "\n")
      << "as root, apt-get itself installs the checked file";
  EXPECT_FALSE(fs::exists(deb)) << "the installed package file is removed";
  EXPECT_FALSE(fs::exists(oldPath(u.program))) << "nothing is left beside the package's file";
  EXPECT_FALSE(fs::exists(newPath(u.program)));
  ASSERT_TRUE(updateAppears(u.marker));
  // This restart sets no token, so the token line stays empty.
  EXPECT_EQ(readFile(u.marker), "--no-open\ntoken=\n");
  EXPECT_TRUE(u.quit());
}

TEST(Updates, PackageInstallAsksThroughTheDesktopOrShowsTheCommand) {
  struct Case {
    int aptExit;
    bool pkexec;
    std::string asked;
    std::string error;
  };
  // With pkexec and a working apt-get, pkexec runs the full apt-get path and the install succeeds.
  // If apt-get fails with 100, its message and the terminal command are shown. Without pkexec, no
  // tool is asked and the checked file is left with the command to run.
  const std::vector<Case> cases = {
      {0, true, "pkexec {apt} install -y {deb}\napt-get install -y {deb}\n", ""},
      {100, true, "pkexec {apt} install -y {deb}\napt-get install -y {deb}\n",
       "Die Paketverwaltung hat die neue Version nicht installiert (E: Paket kaputt). Im Terminal geht es so: sudo "
       "apt-get install {deb}"},
      {0, false, "", "Die neue Version ist geladen und geprüft. Installiere sie im Terminal: sudo apt-get install {deb}"},
  };
  for (const Case& c : cases) {
    UpdateRig u;
    FakePackageTools tools(u.program, c.aptExit, c.pkexec);
    TempDir folder;
    const fs::path deb = folder / "varnix_0.13.0_amd64.deb";
    // fill swaps every placeholder in a case for the real path of this run. The inner loop repeats
    // until no placeholder is left.
    const auto fill = [&](std::string text) {
      for (const auto& [from, to] : {std::pair<std::string, std::string>{"{apt}", (tools.bin / "apt-get").string()},
                                     {"{deb}", deb.string()}}) {
        for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
      }
      return text;
    };
    const fake::HomeKnobs k = u.home.knobs();
    // The offer carries the true size and checksum of the fake's program, so the download passes
    // its checks and the case only tests the package step.
    UpdateOffer offer{"0.13.0", static_cast<int64_t>(k.program.size()), sha256Hex(k.program),
                      u.home.address() + "/download/linux/varnix_0.13.0_amd64.deb"};
    // installPackage is called directly with the temporary folder as its download place, so the
    // file's fate can be checked at `deb`.
    auto done = installPackage(Context(), folder.path(), {}, offer, false);
    EXPECT_EQ(done ? "" : done.error().text(), fill(c.error));
    EXPECT_EQ(tools.asked(), fill(c.asked));
    // Where the user has to finish it, the checked file waits for the command.
    EXPECT_EQ(fs::exists(deb), !c.error.empty());
  }
}

TEST(Updates, WhereNothingCanBeInstalledTheWindowSaysHow) {
  UpdateRig u;
  // A CMakeCache.txt beside the program makes findInstallation treat the folder as a build tree.
  std::ofstream(u.folder / "CMakeCache.txt") << "# gebaut\n";
  const Installation built = findInstallation(Context(), u.program);
  ASSERT_EQ(built.kind, InstallKind::BuildTree);

  // The unasked check for a build tree sends nothing at all to the service.
  auto quiet = u.rig->app->checkUpdate(false, built);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->Version, "") << "no offer at start or every few hours";
  EXPECT_TRUE(u.home.calls().empty());

  // Asked, the service answers with an offer for "quellen". The offer has no file to install, only
  // the Manual how-to, which installUpdate repeats as its error.
  auto asked = u.rig->app->checkUpdate(true, built);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->Version, "0.13.0");
  const std::string how = "Dieses varnix ist in " + u.folder.path().string() +
                          " aus den Quellen gebaut. Hol die neuen Quellen (etwa mit git pull) und bau neu: cmake --build " +
                          u.folder.path().string();
  EXPECT_EQ(asked->Manual, how);
  EXPECT_TRUE(u.home.offerQuestions().back().ends_with("&install=quellen&system=linux"));
  EXPECT_EQ(u.rig->app->installUpdate(built).error().text(), how);
  EXPECT_EQ(u.programText(), "#!/bin/sh\necho alt\n");
  EXPECT_FALSE(fs::exists(newPath(u.program)));

  const Installation locked{InstallKind::Locked, "/opt/varnix/varnix"};
  // For a Locked install the advice names the program's parent folder. The unasked check gives no
  // offer. A folder install needs no advice.
  EXPECT_EQ(manualAdvice(locked),
            "varnix liegt in /opt/varnix, wo du nicht schreiben darfst. Installiere die neue Version auf demselben Weg wie "
            "diese.");
  EXPECT_EQ(u.rig->app->checkUpdate(false, locked)->Version, "");
  EXPECT_EQ(manualAdvice(u.inFolder()), "");
}

}  // namespace
}  // namespace varnix::testing
