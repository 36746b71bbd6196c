/*
 * Tests config loading and saving against a temporary data folder with the VARNIX_* overrides
 * unset. loadConfig reads config.json, migrates older forms by rev, falls back to defaults and
 * reports a problem when the file is broken, and unseals secrets. It writes the file back when the
 * file was missing, when it held plain secrets, or after an account repair. saveConfig seals
 * secrets into the file while the caller's Config keeps plain values. Config::profile picks a
 * profile by name or Active and then applies the environment overrides.
 */
#include "store/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/atomic_write.h"
#include "common/service_settings.h"
#include "platform/data_dir.h"
#include "platform/secret_seal.h"
#include "support/temp_dir.h"

namespace varnix {
namespace {

using varnix::testing::readFile;
using varnix::testing::ScopedEnv;
using varnix::testing::TempDir;

// Every test gets its own data folder and no profile overrides from the environment.
class ConfigTest : public ::testing::Test {
 protected:
  TempDir home;
  // Members are initialised in declaration order, so home exists before xdg reads its path.
  ScopedEnv xdg{"XDG_CONFIG_HOME", home.path().c_str()};
  // Passing nullptr unsets the variable for the test's lifetime, so the developer's own
  // environment cannot change a profile.
  ScopedEnv baseURL{"VARNIX_BASE_URL", nullptr};
  ScopedEnv apiKey{"VARNIX_API_KEY", nullptr};
  ScopedEnv model{"VARNIX_MODEL", nullptr};

  // Writes through writeAtomic directly, so a test can place any text on disk, even invalid text,
  // without loadConfig's checks.
  void writeConfig(const std::string& text) { ASSERT_TRUE(writeAtomic(configPath(), text).has_value()); }
  std::string fileText() { return readFile(configPath()); }
  json fileJson() { return json::parse(fileText()); }
};

// An XDG_CONFIG_HOME that is not absolute is ignored in favour of HOME/.config. With neither
// variable set, the folder is the relative path "varnix".
TEST_F(ConfigTest, DataFolderFollowsXdgThenHome) {
  EXPECT_EQ(dataDir(), home.path() / "varnix");
  EXPECT_EQ(configPath(), home.path() / "varnix" / "config.json");
  {
    ScopedEnv relative("XDG_CONFIG_HOME", "relativ/pfad");
    ScopedEnv user("HOME", "/home/jemand");
    EXPECT_EQ(dataDir(), std::filesystem::path("/home/jemand/.config/varnix"));
  }
  {
    ScopedEnv none("XDG_CONFIG_HOME", nullptr);
    ScopedEnv noHome("HOME", nullptr);
    EXPECT_EQ(dataDir(), std::filesystem::path("varnix"));
  }
}

// The exact text pins key order, two-space indentation and every default that is written. The
// reload checks that this text reads back as the same defaults.
TEST_F(ConfigTest, MissingFileGivesDefaultsAndWritesThem) {
  LoadedConfig loaded = loadConfig();
  EXPECT_FALSE(loaded.problem.has_value());
  EXPECT_EQ(loaded.config, defaultConfig());
  ASSERT_EQ(loaded.config.Profiles.size(), 1u);
  EXPECT_EQ(loaded.config.Profiles[0].Name, "varnix-Konto");
  EXPECT_TRUE(loaded.config.Profiles[0].Account);
  EXPECT_EQ(loaded.config.Rev, 2);
  EXPECT_EQ(loaded.config.Lang, "");
  EXPECT_FALSE(loaded.config.Welcomed);
  EXPECT_EQ(fileText(),
            R"({
  "profiles": [
    {
      "name": "varnix-Konto",
      "account": true,
      "base_url": "",
      "api_key": "",
      "model": "",
      "max_tokens": 8192,
      "context_tokens": 32768
    }
  ],
  "active": "varnix-Konto",
  "search": "auto",
  "search_url": "",
  "search_key": "",
  "theme": "system",
  "notify": true,
  "mode": "fragen",
  "think": "",
  "auto": true,
  "lang": "",
  "welcomed": false,
  "rev": 2
})");
  // A second start reads what the first wrote.
  EXPECT_EQ(loadConfig().config, defaultConfig());
}

// A file with neither profiles nor rev loads as the legacy form: the builtin Standard profile,
// lang "de" and welcomed true. It holds no plain secret, so it is not rewritten.
TEST_F(ConfigTest, ThemeOnlyFileLoadsAsLegacyForm) {
  writeConfig(R"({"theme": "dunkel"})");
  LoadedConfig loaded = loadConfig();
  EXPECT_FALSE(loaded.problem.has_value());
  Config want = defaultConfig();
  want.Profiles = {builtinProfile()};
  want.Active = "Standard";
  want.Theme = "dunkel";
  want.Lang = "de";
  want.Welcomed = true;
  EXPECT_EQ(loaded.config, want);
  EXPECT_EQ(fileText(), R"({"theme": "dunkel"})") << "nothing to seal, nothing written";
}

// Legacy top-level fields fill the Standard profile. The key is taken from "API_KEY", a missing
// context_tokens gets 32768, and the top-level "name" does not rename the profile. Because the key
// was plain, the file is rewritten with it sealed, and a reload unseals it.
TEST_F(ConfigTest, LegacyTopLevelProfileFieldsFillTheStandardProfileAndPlainKeyIsSealed) {
  writeConfig(R"({"base_url": "http://127.0.0.1:9000/v1", "API_KEY": "geheim", "model": "m1",
                  "max_tokens": 100, "vision": true, "name": "egal", "rev": 2, "lang": "en"})");
  LoadedConfig loaded = loadConfig();
  ASSERT_EQ(loaded.config.Profiles.size(), 1u);
  const Profile& p = loaded.config.Profiles[0];
  EXPECT_EQ(p.Name, "Standard");
  EXPECT_EQ(p.BaseURL, "http://127.0.0.1:9000/v1");
  EXPECT_EQ(p.APIKey, "geheim");
  EXPECT_EQ(p.Model, "m1");
  EXPECT_EQ(p.MaxTokens, 100);
  EXPECT_EQ(p.ContextTokens, 32768);
  EXPECT_TRUE(p.Vision);
  EXPECT_EQ(loaded.config.Lang, "en") << "revision 2 keeps the chosen language";
  const std::string stored = fileText();
  EXPECT_EQ(stored.find("geheim"), std::string::npos);
  const std::string sealed = fileJson()["profiles"][0]["api_key"];
  ASSERT_TRUE(sealed.starts_with("dpapi:"));
  EXPECT_EQ(loadConfig().config.Profiles[0].APIKey, "geheim");
}

// rev 0 resets search to "auto" while rev 1 keeps it. Both force lang "de" and welcomed true. rev
// 2 takes lang and welcomed from the file, with absent meaning empty and false. The unknown mode
// "yolo" falls back to "fragen". Every case ends at rev 2, with profile fields missing from the
// file left at zero or empty rather than the defaults.
TEST_F(ConfigTest, MigrationsAndRepairs) {
  struct Case {
    std::string file;
    std::string search;
    std::string mode;
    std::string lang;
    bool welcomed;
  };
  const Case cases[] = {
      {R"({"profiles": [{"name": "a"}], "rev": 0, "search": "duckduckgo"})", "auto", "fragen", "de", true},
      {R"({"profiles": [{"name": "a"}], "rev": 1, "search": "duckduckgo"})", "duckduckgo", "fragen", "de", true},
      {R"({"profiles": [{"name": "a"}], "rev": 2, "search": "duckduckgo", "lang": "en"})", "duckduckgo", "fragen",
       "en", false},
      {R"({"profiles": [{"name": "a"}], "rev": 2, "mode": "yolo"})", "auto", "fragen", "", false},
      {R"({"profiles": [{"name": "a"}], "rev": 2, "mode": "plan"})", "auto", "plan", "", false},
  };
  for (const auto& c : cases) {
    writeConfig(c.file);
    LoadedConfig loaded = loadConfig();
    EXPECT_FALSE(loaded.problem.has_value()) << c.file;
    EXPECT_EQ(loaded.config.Search, c.search) << c.file;
    EXPECT_EQ(loaded.config.Mode, c.mode) << c.file;
    EXPECT_EQ(loaded.config.Lang, c.lang) << c.file;
    EXPECT_EQ(loaded.config.Welcomed, c.welcomed) << c.file;
    EXPECT_EQ(loaded.config.Rev, 2) << c.file;
    ASSERT_EQ(loaded.config.Profiles.size(), 1u);
    EXPECT_EQ(loaded.config.Profiles[0].Name, "a");
    EXPECT_EQ(loaded.config.Profiles[0].MaxTokens, 0) << "profile fields missing from the file are empty";
  }
}

// A parse error, a wrong type for notify, profiles or ignore_more, and a top-level array each
// count as broken. Defaults are used and the text is copied aside with mode 0600, while
// config.json itself stays as it was.
TEST_F(ConfigTest, BrokenFileIsCopiedAsideAndDefaultsAreUsed) {
  const std::string cases[] = {
      R"({"profiles": [)",
      R"({"notify": "ja"})",
      R"({"profiles": {"name": "a"}})",
      R"({"ignore_more": "*.gen"})",
      R"([1, 2])",
  };
  const auto aside = std::filesystem::path(configPath().string() + ".kaputt");
  for (const std::string& broken : cases) {
    // An existing copy with content is never overwritten, so it is removed first to let each case
    // leave its own copy.
    std::filesystem::remove(aside);
    writeConfig(broken);
    LoadedConfig loaded = loadConfig();
    ASSERT_TRUE(loaded.problem.has_value()) << broken;
    EXPECT_EQ(loaded.config, defaultConfig()) << broken;
    EXPECT_EQ(readFile(aside), broken);
    struct stat st {};
    ASSERT_EQ(::stat(aside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fileText(), broken) << "the broken file stays until the next save";
  }
}

// An empty IgnoreMore is left out of the file entirely rather than written as an empty list.
TEST_F(ConfigTest, MorePatternsToIgnoreAreKeptWhenSet) {
  Config cfg = defaultConfig();
  cfg.IgnoreMore = {"*.gen", "out/"};
  ASSERT_TRUE(saveConfig(cfg));
  EXPECT_EQ(fileJson()["ignore_more"], json::parse(R"(["*.gen", "out/"])"));
  EXPECT_EQ(loadConfig().config.IgnoreMore, cfg.IgnoreMore);
  cfg.IgnoreMore.clear();
  ASSERT_TRUE(saveConfig(cfg));
  EXPECT_FALSE(fileJson().contains("ignore_more"));
}

// An earlier copy may be the only record of the user's settings: an empty
// one is replaced, one with content never.
TEST_F(ConfigTest, EarlierCopyWithContentIsKept) {
  const auto aside = std::filesystem::path(configPath().string() + ".kaputt");
  // An empty earlier copy is replaced by the new broken text "[kaputt". The copy holding "{alt" is
  // kept, and the new broken text is then not copied at all.
  for (const auto& [earlier, kept] : {std::pair<std::string, std::string>{"", "[kaputt"}, {"{alt", "{alt"}}) {
    std::filesystem::create_directories(aside.parent_path());
    std::ofstream(aside, std::ios::binary) << earlier;
    writeConfig("[kaputt");
    EXPECT_TRUE(loadConfig().problem.has_value());
    EXPECT_EQ(readFile(aside), kept) << "earlier copy: " << earlier;
  }
}

// A folder at the config path fails to read with "ist ein Ordner". Defaults are used, the folder
// is left in place, and no copy is made.
TEST_F(ConfigTest, UnreadableFileGivesDefaultsAndWritesNothing) {
  std::filesystem::create_directories(configPath());
  LoadedConfig loaded = loadConfig();
  ASSERT_TRUE(loaded.problem.has_value());
  EXPECT_EQ(loaded.problem->text(), "Datei " + configPath().string() + " lesen: ist ein Ordner");
  EXPECT_EQ(loaded.config, defaultConfig());
  EXPECT_TRUE(std::filesystem::is_directory(configPath()));
  EXPECT_FALSE(std::filesystem::exists(configPath().string() + ".kaputt")) << "nothing was read, nothing is copied";
}

// The caller's cfg keeps its plain values, while the file holds neither secret and empty secrets
// stay "". Profile 1 is written without a vision key. The reload equals cfg and rewrites nothing.
// seal.key is created in the data folder with mode 0600.
TEST_F(ConfigTest, SaveSealsSecretsWithoutTouchingTheCaller) {
  Config cfg = defaultConfig();
  cfg.SearchKey = "brave-schluessel";
  Profile own = builtinProfile();
  own.Name = "Eigen";
  own.APIKey = "sk-123";
  cfg.Profiles.push_back(own);
  ASSERT_TRUE(saveConfig(cfg).has_value());
  EXPECT_EQ(cfg.SearchKey, "brave-schluessel");
  EXPECT_EQ(cfg.Profiles[1].APIKey, "sk-123");
  const std::string stored = fileText();
  EXPECT_EQ(stored.find("brave-schluessel"), std::string::npos);
  EXPECT_EQ(stored.find("sk-123"), std::string::npos);
  json j = fileJson();
  EXPECT_TRUE(j["search_key"].get<std::string>().starts_with("dpapi:"));
  EXPECT_EQ(j["profiles"][0]["api_key"], "") << "empty secrets stay empty";
  EXPECT_FALSE(j["profiles"][1].contains("vision"));

  LoadedConfig loaded = loadConfig();
  EXPECT_FALSE(loaded.problem.has_value());
  EXPECT_EQ(loaded.config, cfg);
  EXPECT_EQ(fileText(), stored) << "nothing plain found, nothing rewritten";

  struct stat st {};
  ASSERT_EQ(::stat((dataDir() / "seal.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Header values of MCP servers are sealed, while other fields such as Command stay plain. The
// reload gives back the caller's values.
TEST_F(ConfigTest, McpServerHeadersAreSealed) {
  Config cfg = defaultConfig();
  cfg.McpServers = json::parse(R"([{"Name": "fern", "Url": "https://x.test/mcp",
                                    "Headers": {"Authorization": "Bearer tok-geheim", "X-Leer": ""}},
                                   {"Name": "lokal", "Command": "node", "Args": ["s.js"]}])");
  ASSERT_TRUE(saveConfig(cfg).has_value());
  EXPECT_EQ(cfg.McpServers[0]["Headers"]["Authorization"], "Bearer tok-geheim");
  EXPECT_EQ(fileText().find("tok-geheim"), std::string::npos);
  json j = fileJson();
  EXPECT_TRUE(j["mcp_servers"][0]["Headers"]["Authorization"].get<std::string>().starts_with("dpapi:"));
  EXPECT_EQ(j["mcp_servers"][1]["Command"], "node");

  LoadedConfig loaded = loadConfig();
  EXPECT_FALSE(loaded.problem.has_value());
  EXPECT_EQ(loaded.config, cfg);

  // A token written in plain by hand is sealed at the next start.
  writeConfig(R"({"rev": 2, "mcp_servers": [{"Name": "h", "Url": "http://127.0.0.1:1/", "Headers": {"A": "klar"}}]})");
  EXPECT_EQ(loadConfig().config.McpServers[0]["Headers"]["A"], "klar");
  EXPECT_EQ(fileText().find("klar"), std::string::npos);
  // mcp_servers as an object instead of a list is reported as a problem.
  writeConfig(R"({"rev": 2, "mcp_servers": {"h": 1}})");
  EXPECT_TRUE(loadConfig().problem.has_value());
}

// Damaged and foreign sealed keys both load as empty, and a problem is reported. Profile c's plain
// key still loads. The file is not rewritten, even though it holds a plain key that would
// otherwise cause a save.
TEST_F(ConfigTest, DamagedOrForeignSealedValueBecomesEmptyAndFileKeepsIt) {
  // Sealed under another user's key: another data folder has another key.
  std::string foreign;
  {
    TempDir other;
    ScopedEnv otherHome("XDG_CONFIG_HOME", other.path().c_str());
    foreign = "dpapi:" + seal("fremd").value();
  }
  const std::string file = R"({"profiles": [{"name": "a", "api_key": "dpapi:%%%kaputt"},
                                            {"name": "b", "api_key": ")" + foreign + R"("},
                                            {"name": "c", "api_key": "noch-klar"}], "rev": 2})";
  writeConfig(file);
  LoadedConfig loaded = loadConfig();
  ASSERT_EQ(loaded.config.Profiles.size(), 3u);
  EXPECT_EQ(loaded.config.Profiles[0].APIKey, "");
  EXPECT_EQ(loaded.config.Profiles[1].APIKey, "");
  EXPECT_EQ(loaded.config.Profiles[2].APIKey, "noch-klar");
  EXPECT_TRUE(loaded.problem.has_value());
  EXPECT_EQ(fileText(), file) << "an unsealing failure keeps the file as it was, plain key included";
}

TEST_F(ConfigTest, SealingFailureIsLoggedKeepsTheKeyAndIsRetriedAtTheNextStart) {
  const std::string file = R"({"profiles": [{"name": "a", "api_key": "klartext-schluessel"}], "rev": 2})";
  writeConfig(file);
  // A folder where the key file belongs: no key can be read or made.
  std::filesystem::create_directories(dataDir() / "seal.key");

  ::testing::internal::CaptureStderr();
  LoadedConfig first = loadConfig();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(first.config.Profiles.size(), 1u);
  EXPECT_EQ(first.config.Profiles[0].APIKey, "klartext-schluessel") << "the key still works this run";
  EXPECT_EQ(fileText(), file) << "nothing written without sealing";
  EXPECT_NE(log.find("WARN Schlüssel in config.json versiegeln"), std::string::npos) << log;
  EXPECT_EQ(log.find("klartext-schluessel"), std::string::npos) << "the log never carries the key";

  // With the folder gone a key can be made, so the plain key still in the file is sealed on this
  // load.
  std::filesystem::remove(dataDir() / "seal.key");
  LoadedConfig second = loadConfig();
  EXPECT_EQ(second.config.Profiles[0].APIKey, "klartext-schluessel");
  EXPECT_EQ(fileText().find("klartext-schluessel"), std::string::npos) << "sealed at the next start";
  EXPECT_TRUE(fileJson()["profiles"][0]["api_key"].get<std::string>().starts_with("dpapi:"));
}

TEST_F(ConfigTest, SealRoundTripAndDamage) {
  auto sealed = seal("Grüße 😀");
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(unseal(*sealed).value(), "Grüße 😀");
  EXPECT_NE(seal("x").value(), seal("x").value()) << "every seal uses a fresh nonce";
  std::string flipped = *sealed;
  // Setting the middle character to 'B' if it was 'A', and to 'A' otherwise, guarantees it
  // changes, so unseal must reject the result.
  flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(unseal(flipped).has_value());
  EXPECT_EQ(unseal("").error().text(), "unlesbar");
  EXPECT_EQ(unseal("kein base64!").error().text(), "unlesbar");
}

// Only a profile with both the former private URL, trailing slashes ignored, and a key carrying
// the hosted prefix becomes an account with BaseURL cleared. Either condition alone leaves the
// profile unchanged.
TEST_F(ConfigTest, AccountRepairOfFormerPrivateAddress) {
  const ServiceSettings& s = serviceSettings();
  const std::string file = R"({"profiles": [
      {"name": "alt", "base_url": ")" + s.formerPrivateURL + R"(///", "api_key": ")" + s.hostedKeyPrefix + R"(abc"},
      {"name": "fremd", "base_url": ")" + s.formerPrivateURL + R"(", "api_key": "sk-anders"},
      {"name": "woanders", "base_url": "http://localhost:8090/v1", "api_key": ")" + s.hostedKeyPrefix + R"(abc"}],
      "rev": 2})";
  writeConfig(file);
  const Config cfg = loadConfig().config;
  EXPECT_TRUE(cfg.Profiles[0].Account);
  EXPECT_EQ(cfg.Profiles[0].BaseURL, "");
  EXPECT_FALSE(cfg.Profiles[1].Account);
  EXPECT_FALSE(cfg.Profiles[2].Account);
  EXPECT_TRUE(fileJson()["profiles"][0]["account"].get<bool>()) << "plain keys caused a save of the repair";
}

// A Config without profiles gives the builtin profile. A given name beats Active, an unknown name
// falls back to Active, and a missing Active falls back to the first profile. An account profile
// ignores its stored BaseURL and uses the home service URL plus "/v1".
TEST_F(ConfigTest, ProfileChoice) {
  Config none;
  EXPECT_EQ(none.profile(), builtinProfile());

  Config cfg;
  auto named = [](std::string name, std::string model) {
    Profile p;
    p.Name = std::move(name);
    p.Model = std::move(model);
    p.BaseURL = "http://host/v1";
    return p;
  };
  cfg.Profiles = {named("erst", "m0"), named("aktiv", "m1"), named("wahl", "m2"), named("wahl", "m3")};
  cfg.Active = "aktiv";
  EXPECT_EQ(cfg.profile().Model, "m1");
  EXPECT_EQ(cfg.profile("wahl").Model, "m3") << "given name wins; among equal names the later one";
  EXPECT_EQ(cfg.profile("fehlt").Model, "m1");
  cfg.Active = "weg";
  EXPECT_EQ(cfg.profile().Model, "m0") << "first profile when the active one is gone";

  Profile account = named("konto", "mk");
  account.Account = true;
  account.BaseURL = "http://gespeichert/v1";
  cfg.Profiles.push_back(account);
  EXPECT_EQ(cfg.profile("konto").BaseURL, serviceSettings().homeURL + "/v1");
}

TEST_F(ConfigTest, EnvironmentOverridesTheChosenProfile) {
  {
    // VARNIX_MODEL alone replaces only the model; the base URL stays the builtin one.
    ScopedEnv m("VARNIX_MODEL", "anderes-modell");
    Profile p = Config{}.profile();
    EXPECT_EQ(p.Model, "anderes-modell");
    EXPECT_EQ(p.BaseURL, builtinProfile().BaseURL);
  }
  {
    ScopedEnv u("VARNIX_BASE_URL", "http://127.0.0.1:1/v1");
    ScopedEnv k("VARNIX_API_KEY", "env-key");
    ScopedEnv m("VARNIX_MODEL", "");
    Profile p = Config{}.profile();
    EXPECT_EQ(p.BaseURL, "http://127.0.0.1:1/v1");
    EXPECT_EQ(p.APIKey, "env-key");
    EXPECT_EQ(p.Model, "qwen3-coder") << "an empty variable changes nothing";
  }
}

// An account's stored key is sent only to the home service. Pointing VARNIX_BASE_URL elsewhere
// blanks the key unless VARNIX_API_KEY supplies one. Naming the home URL itself keeps the stored
// key.
TEST_F(ConfigTest, AccountKeyNeverGoesToAnotherServer) {
  Config cfg;
  Profile account;
  account.Name = "konto";
  account.Account = true;
  account.APIKey = "vx-geheim";
  cfg.Profiles.push_back(account);
  EXPECT_EQ(cfg.profile("konto").APIKey, "vx-geheim");
  {
    ScopedEnv u("VARNIX_BASE_URL", "http://127.0.0.1:1/v1");
    EXPECT_EQ(cfg.profile("konto").APIKey, "") << "the account's key belongs to the home service";
    ScopedEnv k("VARNIX_API_KEY", "env-key");
    EXPECT_EQ(cfg.profile("konto").APIKey, "env-key");
  }
  {
    ScopedEnv home("VARNIX_BASE_URL", (serviceSettings().homeURL + "/v1").c_str());
    EXPECT_EQ(cfg.profile("konto").APIKey, "vx-geheim") << "the home service itself, named again";
  }
}

}  // namespace
}  // namespace varnix
