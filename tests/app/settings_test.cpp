// Reading and saving the settings, checking a server, trying a profile.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "base/english.h"
#include "app_rig.h"
#include "services_at.h"

namespace varnix::testing {
namespace {

// The one text for every refused server address; per-profile errors below prefix it with the
// profile's name.
constexpr const char* kBadAddress = "Die Server-Adresse muss mit http:// oder https:// beginnen.";

// Wraps the config as a one-element JSON array, the argument list the bridge call takes.
json configArg(const Config& cfg) { return json::array({json(configToJson(cfg))}); }

// Reads the settings through the bridge rather than from the file, so tests see what the window
// sees. A failed call or parse records a test failure and returns a default Config, so comparisons
// still run.
Config settingsOf(AppRig& rig) {
  auto got = rig.call("GetSettings");
  EXPECT_TRUE(got);
  auto cfg = configFromJson(json(*got));
  EXPECT_TRUE(cfg);
  return cfg ? *cfg : Config{};
}

// Reduces the bridge reply to a Status carrying only the error, since no test uses what a
// successful save returns.
Status save(AppRig& rig, const Config& cfg) {
  auto reply = rig.call("SaveSettings", configArg(cfg));
  if (!reply) return fail(reply.error());
  return {};
}

// Valid settings with one profile "A" on the rig's fake server.
Config validSettings(const AppRig& rig) {
  // Lang "de" matters: saving these settings is how the language test switches the backend back
  // from English.
  Config cfg = defaultConfig();
  cfg.Profiles = {fakeProfile(rig.server, "A")};
  cfg.Active = "A";
  cfg.Lang = "de";
  cfg.Welcomed = true;
  return cfg;
}

// An account profile with the limits of a fresh sign-in.
Profile accountProfile(const std::string& name, const std::string& key) {
  // Whole profiles are compared with this one after a refused key, so it must hold every field a
  // fresh sign-in leaves set.
  Profile p;
  p.Name = name;
  p.Account = true;
  p.APIKey = key;
  p.MaxTokens = 8192;
  p.ContextTokens = 32768;
  return p;
}

// Counts recorded requests by exact path, which lets a test tell a models query from a props
// query.
size_t requestsTo(const fake::FakeModelServer& server, const std::string& path) {
  size_t n = 0;
  for (const auto& r : server.requests()) n += r.path == path ? 1 : 0;
  return n;
}

// The scheme is matched case-insensitively; bracketed IPv6 hosts, user info and a missing port are
// all accepted.
TEST(CheckURL, AcceptsOnlyHttpAddressesWithAHost) {
  for (const char* good : {"http://localhost:8081/v1", "https://example.com", "HTTP://Example.com/v1",
                           "http://[::1]:8080/v1", "https://user:pw@host/v1", "http://127.0.0.1"}) {
    EXPECT_TRUE(checkURL(good)) << good;
  }
  // Refused: no or wrong scheme, an empty host, a single slash, a space in the host, leading
  // whitespace and an unclosed IPv6 bracket. Each gets the same text.
  for (const char* bad : {"", "localhost:8081/v1", "ftp://host/", "file:///etc/passwd", "javascript:alert(1)", "http://",
                          "http:///v1", "http:/host/v1", "http://:8080/v1", "http://a b/v1", " http://host",
                          "http://[::1/v1"}) {
    auto checked = checkURL(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().text(), kBadAddress) << bad;
  }
}

TEST(SaveSettings, RefusesFaultySettingsAndKeepsTheOldOnes) {
  AppRig rig;
  // Each case starts from valid settings, spoils one thing and names the exact message expected.
  struct Case {
    const char* name;
    std::function<void(Config&)> spoil;
    std::string text;
  };
  const std::string limits = "Die Antwortlänge muss kleiner sein als der Kontext.";
  const std::vector<Case> cases{
      {"no profile", [](Config& c) { c.Profiles.clear(); }, "Mindestens ein Modell-Profil ist nötig."},
      {"empty name", [](Config& c) { c.Profiles[0].Name = "  "; }, "Jedes Profil braucht einen eigenen Namen."},
      {"same name once trimmed",
       [](Config& c) {
         // " A " trims to "A", so the two names count as the same.
         c.Profiles.push_back(c.Profiles[0]);
         c.Profiles[1].Name = " A ";
       },
       "Jedes Profil braucht einen eigenen Namen."},
      {"address without scheme", [](Config& c) { c.Profiles[0].BaseURL = "localhost:8081/v1"; },
       std::string("Profil „A“: ") + kBadAddress},
      {"later profile named",
       [](Config& c) {
         // The first profile is valid; the error names the second, whose address is bad.
         c.Profiles.push_back(c.Profiles[0]);
         c.Profiles[1].Name = "B";
         c.Profiles[1].BaseURL = "ftp://host/v1";
       },
       std::string("Profil „B“: ") + kBadAddress},
      {"name with a format mark stays text",
       [](Config& c) {
         // The "%w" must come back literally in the message, so the name is inserted as plain
         // text.
         c.Profiles[0].Name = "50%w";
         c.Profiles[0].BaseURL = "";
       },
       std::string("Profil „50%w“: ") + kBadAddress},
      {"answer limit equals context",
       [](Config& c) {
         // The answer limit must be strictly below the context: 8192 against 8192 fails.
         c.Profiles[0].MaxTokens = 8192;
         c.Profiles[0].ContextTokens = 8192;
       },
       "Profil „A“: " + limits},
      {"negative answer limit",
       [](Config& c) {
         // Context 0 with a positive limit passes in the next test, so this case fails on the
         // limit of -1.
         c.Profiles[0].MaxTokens = -1;
         c.Profiles[0].ContextTokens = 0;
       },
       "Profil „A“: " + limits},
      {"negative context", [](Config& c) { c.Profiles[0].ContextTokens = -5; }, "Profil „A“: " + limits},
      {"SearXNG without address",
       [](Config& c) {
         // A blank address counts as missing, and a bare host without a scheme gets the same
         // message.
         c.Search = "searxng";
         c.SearchURL = "   ";
       },
       "Für SearXNG fehlt die Adresse des Servers (http:// oder https://)."},
      {"SearXNG with a bare host",
       [](Config& c) {
         c.Search = "searxng";
         c.SearchURL = "searx.local";
       },
       "Für SearXNG fehlt die Adresse des Servers (http:// oder https://)."},
  };
  // Snapshots of the settings in memory and of the file; every refused save must leave both
  // exactly as they were.
  const Config before = settingsOf(rig);
  const std::string fileBefore = readFile(configPath());
  for (const Case& c : cases) {
    Config cfg = validSettings(rig);
    c.spoil(cfg);
    auto saved = save(rig, cfg);
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error().text(), c.text) << c.name;
    EXPECT_EQ(settingsOf(rig), before) << c.name;
    EXPECT_EQ(readFile(configPath()), fileBefore) << c.name;
  }
}

TEST(SaveSettings, TrimsClearsAndAdoptsTheSettings) {
  AppRig rig;
  Config cfg = validSettings(rig);
  Profile& local = cfg.Profiles[0];
  // Whitespace around every text field, including the line break after the key, is trimmed on
  // save.
  local.Name = "  Lokal ";
  local.BaseURL = "  " + rig.server.baseURL() + " ";
  local.APIKey = " geheim\n";
  local.Model = " m ";
  local.MaxTokens = 50000;
  // A limit of 50000 with context 0 is accepted, unlike the equal limits refused above.
  local.ContextTokens = 0;
  Profile account = accountProfile("Konto", "vx-k");
  // The account profile's address is cleared on save, so even text that is no address causes no
  // error.
  account.BaseURL = "nicht einmal eine Adresse";
  cfg.Profiles.push_back(account);
  // An active name matching no profile falls back to the first, "Lokal".
  cfg.Active = "gibt es nicht";
  cfg.Search = "searxng";
  cfg.SearchURL = " https://searx.example/ ";
  cfg.SearchKey = " brave ";
  // The theme "dunkel" reaches the shell as the call "theme:dark".
  cfg.Theme = "dunkel";
  ASSERT_TRUE(save(rig, cfg));

  const Config got = settingsOf(rig);
  ASSERT_EQ(got.Profiles.size(), 2u);
  EXPECT_EQ(got.Profiles[0].Name, "Lokal");
  EXPECT_EQ(got.Profiles[0].BaseURL, rig.server.baseURL());
  EXPECT_EQ(got.Profiles[0].APIKey, "geheim");
  EXPECT_EQ(got.Profiles[0].Model, "m");
  EXPECT_EQ(got.Profiles[0].MaxTokens, 50000);
  EXPECT_EQ(got.Profiles[1].BaseURL, "");
  EXPECT_EQ(got.Profiles[1].APIKey, "vx-k");
  EXPECT_EQ(got.Active, "Lokal");
  EXPECT_EQ(got.SearchURL, "https://searx.example/");
  EXPECT_EQ(got.SearchKey, "brave");
  // The file holds the same settings the window reads back.
  EXPECT_EQ(loadConfig().config, got);
  // Secrets are plain for the window, sealed in the file.
  EXPECT_EQ(readFile(configPath()).find("geheim"), std::string::npos);
  EXPECT_EQ(rig.shell->calls().back(), "theme:dark");

  // The active name is compared like the profile names.
  cfg.Active = " Konto ";
  ASSERT_TRUE(save(rig, cfg));
  EXPECT_EQ(settingsOf(rig).Active, "Konto");
  auto state = rig.call("GetState");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["profile"], "Konto");
  // Profile names are listed in their configured order.
  EXPECT_EQ((*state)["profiles"], nlohmann::ordered_json::array({"Lokal", "Konto"}));
}

TEST(SaveSettings, ReplacesUnknownChoicesWithDefaults) {
  AppRig rig;
  struct Case {
    std::function<void(Config&)> set;
    std::function<std::string(const Config&)> read;
    std::string want;
  };
  // Each factory returns a setter bound to one value, so a case sets and reads a single field.
  const auto mode = [](std::string v) { return [v](Config& c) { c.Mode = v; }; };
  const auto think = [](std::string v) { return [v](Config& c) { c.Think = v; }; };
  const auto lang = [](std::string v) { return [v](Config& c) { c.Lang = v; }; };
  const auto readMode = [](const Config& c) { return c.Mode; };
  const auto readThink = [](const Config& c) { return c.Think; };
  const auto readLang = [](const Config& c) { return c.Lang; };
  // Mode keeps "auto" and "plan" and turns anything else into "fragen". Think keeps "medium" and
  // "none" but turns "high" into "". Lang keeps "" and "en", and turns "fr" and "EN" into "de".
  const std::vector<Case> cases{
      {mode("auto"), readMode, "auto"},     {mode("plan"), readMode, "plan"},     {mode("yolo"), readMode, "fragen"},
      {mode(""), readMode, "fragen"},       {think("medium"), readThink, "medium"}, {think("none"), readThink, "none"},
      {think("high"), readThink, ""},       {lang(""), readLang, ""},             {lang("fr"), readLang, "de"},
      {lang("EN"), readLang, "de"},         {lang("en"), readLang, "en"},
  };
  // Each case starts from valid settings, so only its own field differs, and it is checked both in
  // memory and in the file.
  for (const Case& c : cases) {
    Config cfg = validSettings(rig);
    c.set(cfg);
    ASSERT_TRUE(save(rig, cfg)) << c.want;
    EXPECT_EQ(c.read(settingsOf(rig)), c.want);
    EXPECT_EQ(c.read(loadConfig().config), c.want);
  }
  // The last case switched the backend's own texts to English.
  EXPECT_TRUE(english());
  // validSettings has Lang "de", so saving it switches the backend's texts back.
  ASSERT_TRUE(save(rig, validSettings(rig)));
  EXPECT_FALSE(english());
}

TEST(SaveSettings, RebuildsTheClientOfIdleSessions) {
  AppRig rig;
  const std::string sid = rig.openProject();
  Config cfg = validSettings(rig);
  cfg.Profiles[0].Name = "Test";
  cfg.Active = "Test";
  // The active profile's model and context change while a session is open and idle.
  cfg.Profiles[0].Model = "anderes-modell";
  cfg.Profiles[0].ContextTokens = 16384;
  ASSERT_TRUE(save(rig, cfg));
  auto state = rig.call("GetState");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["model"], "anderes-modell");
  // The context size comes from the agent's client, so it shows the rebuild.
  EXPECT_EQ((*state)["total"], 16384);

  // The next chat request must name the new model, so the session's client was rebuilt and not
  // only the shown state.
  rig.server.push(fake::Reply::answer("ok"));
  ASSERT_TRUE(rig.call("Send", json::array({sid, "hallo"})));
  rig.waitDone(sid);
  ASSERT_EQ(rig.server.chatRequests().size(), 1u);
  EXPECT_EQ(rig.server.chatRequests()[0].json()["model"], "anderes-modell");
}

TEST(SaveSettings, FailedWriteKeepsTheOldSettingsInMemory) {
  AppRig rig;
  const Config before = settingsOf(rig);
  const size_t shellCalls = rig.shell->calls().size();
  // A folder where the temporary file should go makes the write fail.
  std::filesystem::create_directory(configPath().string() + ".tmp");
  Config cfg = validSettings(rig);
  cfg.Lang = "en";
  cfg.Theme = "hell";
  // Lang "en" and Theme "hell" would show as english() and a theme call if they were adopted;
  // neither may happen.
  auto saved = save(rig, cfg);
  ASSERT_FALSE(saved);
  // The error names the temporary file that could not be written.
  EXPECT_NE(saved.error().text().find("config.json.tmp"), std::string::npos) << saved.error().text();
  EXPECT_EQ(settingsOf(rig), before);
  EXPECT_FALSE(english());
  // No shell call at all was made, so the theme was not sent.
  EXPECT_EQ(rig.shell->calls().size(), shellCalls);
}

// Each case sets a profile's context, answer limit and vision, lets /props report a size and
// vision, and checks what the profile holds after a ping.
TEST(Ping, AdoptsTheContextSizeALocalServerReports) {
  struct Case {
    const char* name;
    int64_t context, answer;
    bool vision;
    int64_t reported;
    bool reportedVision;
    int64_t wantContext, wantAnswer;
    bool wantVision, adopted;
  };
  // 32768 with 8192 is replaced as untouched; other sizes the user chose stay. Vision is adopted
  // on its own. Reports under 2048 or over 4194304 are ignored. A limit of half the new context or
  // more is cut to a quarter: 16384 gives 4096, and 2048 gives 512.
  const std::vector<Case> cases{
      {"untouched default takes the server's size", 32768, 8192, false, 131072, false, 131072, 8192, false, true},
      {"a size the user chose wins", 16384, 4096, false, 131072, false, 16384, 4096, false, false},
      {"the user's size with new vision", 16384, 4096, false, 131072, true, 16384, 4096, true, true},
      {"too small a report", 32768, 8192, false, 1000, false, 32768, 8192, false, false},
      {"smallest size accepted", 0, 8192, false, 2048, false, 2048, 512, false, true},
      {"too large a report", 0, 8192, false, 4194305, false, 0, 8192, false, false},
      {"largest size accepted", 0, 8192, false, 4194304, false, 4194304, 8192, false, true},
      {"answer limit at half is cut to a quarter", 32768, 8192, false, 16384, false, 16384, 4096, false, true},
      {"only the vision changes", 65536, 8192, false, 65536, true, 65536, 8192, true, true},
      {"nothing new", 65536, 8192, true, 65536, true, 65536, 8192, true, false},
  };
  for (const Case& c : cases) {
    // The rig's hook edits the config before the backend starts.
    AppRig rig([&](Config& cfg) {
      cfg.Profiles[0].ContextTokens = c.context;
      cfg.Profiles[0].MaxTokens = c.answer;
      cfg.Profiles[0].Vision = c.vision;
    });
    const std::string sid = rig.openProject();
    rig.server.route("GET", "/props", fake::Reply::plain(fake::propsBody(c.reported, c.reportedVision)));
    // The file and the count of context events are taken before the ping, so each case is judged
    // by what changed.
    const std::string fileBefore = readFile(configPath());
    const size_t contextEvents = rig.shell->named("context").size();

    // Ping answers "" on success; failures come back as text, not as a failed call.
    auto pinged = rig.call("Ping", json::array({"Test"}));
    ASSERT_TRUE(pinged) << c.name;
    EXPECT_EQ(*pinged, "") << c.name;

    const Profile p = settingsOf(rig).Profiles[0];
    EXPECT_EQ(p.ContextTokens, c.wantContext) << c.name;
    EXPECT_EQ(p.MaxTokens, c.wantAnswer) << c.name;
    EXPECT_EQ(p.Vision, c.wantVision) << c.name;
    // What was adopted is written to the file as well.
    EXPECT_EQ(loadConfig().config.Profiles[0], p) << c.name;
    const auto events = rig.shell->named("context");
    // An adopted change sends exactly one context event for the open session, with the new total.
    // Without one, no event is sent and the file stays unchanged.
    if (c.adopted) {
      ASSERT_EQ(events.size(), contextEvents + 1) << c.name;
      const auto& payload = events.back().payload;
      EXPECT_EQ(payload["sid"], sid) << c.name;
      EXPECT_EQ(payload["total"], c.wantContext) << c.name;
      // The system prompt alone takes some of the context.
      EXPECT_GT(payload["used"].get<int64_t>(), 0) << c.name;
    } else {
      EXPECT_EQ(events.size(), contextEvents) << c.name;
      EXPECT_EQ(readFile(configPath()), fileBefore) << c.name;
    }
  }
}

TEST(Settings, TheThemeAndTheNewSizeReachTheWindowWithoutTheBackendsLock) {
  AppRig rig;
  const std::string sid = rig.openProject();
  // Atomics, since the shell's callbacks may run on another thread than the test.
  std::atomic<int> themes{0}, themesFree{0}, sizes{0}, sizesFree{0};
  rig.shell->onCall = [&](const std::string& call) {
    if (!call.starts_with("theme:")) return;
    ++themes;
    // Counting both totals lets the test see whether any theme call arrived while the backend
    // could not be entered.
    if (backendAnswers(*rig.app)) ++themesFree;
  };
  rig.shell->onEvent = [&](const SentEvent& e) {
    if (e.name != "context") return;
    ++sizes;
    if (backendAnswers(*rig.app)) ++sizesFree;
  };
  Config cfg = validSettings(rig);
  cfg.Profiles[0].Name = "Test";
  cfg.Active = "Test";
  cfg.Theme = "hell";
  // Saving a new theme makes the theme call; the ping with a larger reported size makes the
  // context event.
  ASSERT_TRUE(save(rig, cfg));
  rig.server.route("GET", "/props", fake::Reply::plain(fake::propsBody(131072, false)));
  ASSERT_TRUE(rig.call("Ping", json::array({"Test"})));
  // The hooks are cleared before checking, so later shell traffic cannot change the counts.
  rig.shell->onCall = nullptr;
  rig.shell->onEvent = nullptr;
  EXPECT_EQ(themes, 1);
  EXPECT_EQ(themesFree, themes) << "the theme was set while the backend held its lock";
  EXPECT_EQ(sizes, 1) << sid;
  EXPECT_EQ(sizesFree, sizes) << "the context size was sent while the backend held its lock";
}

TEST(Ping, AsksNoServerFactsWhenTheEnvironmentSetsTheAddress) {
  AppRig rig;
  // With the address taken from the environment, the ping still lists models once but skips
  // /props, and the profile keeps 32768.
  ScopedEnv base("VARNIX_BASE_URL", rig.server.baseURL().c_str());
  rig.server.route("GET", "/props", fake::Reply::plain(fake::propsBody(131072, true)));
  auto pinged = rig.call("Ping", json::array({"Test"}));
  ASSERT_TRUE(pinged);
  EXPECT_EQ(*pinged, "");
  EXPECT_EQ(requestsTo(rig.server, "/v1/models"), 1u);
  EXPECT_EQ(requestsTo(rig.server, "/props"), 0u);
  EXPECT_EQ(settingsOf(rig).Profiles[0].ContextTokens, 32768);
}

TEST(Ping, ReportsWhatKeepsTheServerFromAnswering) {
  AppRig rig([](Config& cfg) {
    // The first default profile is pinged below as "varnix-Konto"; without a key it answers "Nicht
    // angemeldet.".
    cfg.Profiles.push_back(defaultConfig().Profiles[0]);
    Profile nowhere = cfg.Profiles[0];
    nowhere.Name = "Nirgends";
    // Nothing answers here, and the error text must name the address it tried.
    nowhere.BaseURL = "http://127.0.0.1:1/v1";
    cfg.Profiles.push_back(nowhere);
  });
  auto keyless = rig.call("Ping", json::array({"varnix-Konto"}));
  ASSERT_TRUE(keyless);
  EXPECT_EQ(*keyless, "Nicht angemeldet.");

  auto unreachable = rig.call("Ping", json::array({"Nirgends"}));
  ASSERT_TRUE(unreachable);
  EXPECT_NE(unreachable->get<std::string>(), "");
  EXPECT_NE(unreachable->get<std::string>().find("127.0.0.1:1"), std::string::npos) << *unreachable;

  // A server error comes back as non-empty text, and a failed models query is not followed by a
  // /props query.
  rig.server.route("GET", "/v1/models", fake::Reply::status(500, R"({"error":{"message":"kaputt"}})"));
  auto failing = rig.call("Ping", json::array({"Test"}));
  ASSERT_TRUE(failing);
  EXPECT_NE(failing->get<std::string>(), "");
  EXPECT_EQ(requestsTo(rig.server, "/props"), 0u);
}

TEST(Ping, AccountKeyRefusedWithStatus401IsForgotten) {
  // Pointing the home service at the fake server lets the account profile's ping reach it.
  ServicesAt services;
  AppRig rig([](Config& cfg) {
    Profile konto = accountProfile("Konto", "vx-eins");
    konto.Model = "groß";
    konto.MaxTokens = 4000;
    konto.ContextTokens = 100000;
    Profile zweites = konto;
    zweites.Name = "Zweites";
    zweites.APIKey = "vx-zwei";
    Profile plain = cfg.Profiles[0];
    plain.APIKey = "vx-eins";
    // Two accounts with different keys and a plain profile sharing the first key; only the refused
    // account may lose its key.
    cfg.Profiles = {konto, zweites, plain};
    cfg.Active = "Konto";
  });
  services.home(rig.server);

  // Another failure leaves the key alone.
  rig.server.route("GET", "/v1/models", fake::Reply::status(503, "gleich wieder da"));
  auto busy = rig.call("Ping", json::array({"Konto"}));
  ASSERT_TRUE(busy);
  EXPECT_NE(busy->get<std::string>(), "");
  EXPECT_EQ(settingsOf(rig).Profiles[0].APIKey, "vx-eins");
  EXPECT_TRUE(rig.shell->named("signedOut").empty());

  // A 401 from the models query is what makes the key be forgotten.
  rig.server.route("GET", "/v1/models", fake::Reply::status(401, R"({"error":{"message":"Schlüssel ungültig"}})"));
  auto refused = rig.call("Ping", json::array({"Konto"}));
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->get<std::string>(), "");
  // The refused request carried the first account's key.
  EXPECT_EQ(rig.server.requests().back().header("Authorization"), "Bearer vx-eins");

  const Config after = settingsOf(rig);
  // The refused profile is reset to a fresh sign-in: empty key, no model, limits 8192 and 32768 in
  // place of 4000 and 100000. The other account and the plain profile with the same key keep
  // theirs.
  EXPECT_EQ(after.Profiles[0], accountProfile("Konto", ""));
  EXPECT_EQ(after.Profiles[1].APIKey, "vx-zwei");
  EXPECT_EQ(after.Profiles[2].APIKey, "vx-eins");
  EXPECT_EQ(loadConfig().config, after);
  // One signedOut event is sent, with a null payload.
  const auto signedOut = rig.shell->named("signedOut");
  ASSERT_EQ(signedOut.size(), 1u);
  EXPECT_TRUE(signedOut[0].payload.is_null());
  auto again = rig.call("Ping", json::array({"Konto"}));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "Nicht angemeldet.");
}

TEST(TestProfile, ReadsTheModelsOfAProfileNotYetSaved) {
  ServicesAt services;
  AppRig rig;
  services.home(rig.server);
  rig.server.route("GET", "/v1/models", fake::Reply::plain(fake::modelsBody({"eins", "zwei"})));
  // Passes a profile as JSON, the form the window sends before anything is saved.
  const auto test = [&](const nlohmann::ordered_json& profile) {
    return rig.call("TestProfile", json::array({json(profile)}));
  };

  // Address and key are trimmed before use: the header carries "Bearer k".
  auto listed = test({{"name", "Neu"}, {"base_url", "  " + rig.server.baseURL() + "\n"}, {"api_key", " k \n"}});
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(*listed, nlohmann::ordered_json::array({"eins", "zwei"}));
  EXPECT_EQ(rig.server.requests().back().header("Authorization"), "Bearer k");

  // An account profile always asks the home service, whatever its address says.
  auto account = test({{"name", "Konto"}, {"account", true}, {"base_url", "kaputt"}, {"api_key", "vx-1"}});
  ASSERT_TRUE(account) << account.error().text();
  EXPECT_EQ(*account, nlohmann::ordered_json::array({"eins", "zwei"}));

  // A bad address is refused before any request is made, so the request count stays the same.
  const size_t asked = rig.server.requests().size();
  auto bad = test({{"name", "Neu"}, {"base_url", "localhost:8081/v1"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), kBadAddress);
  EXPECT_EQ(rig.server.requests().size(), asked);

  // A 401 makes TestProfile fail as a call, while Ping reports its errors as text.
  rig.server.route("GET", "/v1/models", fake::Reply::status(401, R"({"error":{"message":"nein"}})"));
  auto refused = test({{"name", "Neu"}, {"base_url", rig.server.baseURL()}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text(), "");
  // Trying a profile stores nothing.
  EXPECT_EQ(settingsOf(rig).Profiles.size(), 1u);
}

}  // namespace
}  // namespace varnix::testing
