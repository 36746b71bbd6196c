// The hosted account against the fake home service: signing in through the
// loopback listener as a browser would, the credit, signing out, AI Horde.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <thread>

#include "account/account.h"
#include "account/sign_in.h"
#include "app_rig.h"
#include "fakes/fake_home.h"
#include "services_at.h"

namespace varnix::testing {
namespace {

using namespace std::chrono_literals;

// A status of 0 means that nothing answered.
struct Answer {
  int status = 0;
  std::string location;
  std::string body;
};

// One GET as a browser sends it, without following redirects; status 0 when nothing answers.
Answer get(const std::string& address, const std::string& host = "") {
  // The address must contain a scheme. The client gets scheme, host and port, and the request gets
  // the rest.
  const size_t start = address.find("://") + 3;
  const size_t slash = address.find('/', start);
  httplib::Client client(address.substr(0, slash));
  client.set_connection_timeout(2);
  httplib::Headers headers;
  // A non-empty `host` overrides the Host header, which lets a test send a request that names a
  // foreign host.
  if (!host.empty()) headers.emplace("Host", host);
  // The request path includes any query. An address with no path asks for "/".
  auto res = client.Get(slash == std::string::npos ? "/" : address.substr(slash), headers);
  // A failed connection returns the default Answer, so callers can poll for status 0 to see that a
  // listener is gone.
  if (!res) return {};
  return {res->status, res->get_header_value("Location"), res->body};
}

int portOf(const std::string& signInPage) {
  const size_t at = signInPage.find("port=");
  // stoi stops at the first non-digit, so "port=43123&state=…" gives 43123.
  return std::stoi(signInPage.substr(at + 5));
}

// The backend with the fake home service as its home address.
struct AccountRig {
  // Members are built in order, so the fake home service is already listening when the constructor
  // points the home address at it.
  fake::FakeHome home;
  ServicesAt services;
  std::unique_ptr<AppRig> rig;

  explicit AccountRig(const std::function<void(Config&)>& adjust = {}) {
    // The home address is set before the backend is created, so the backend starts out using the
    // fake service.
    serviceSettings().homeURL = home.address();
    rig = std::make_unique<AppRig>(adjust);
  }
  // The sign-in page the backend opened in the browser.
  std::string opened() const {
    // Returns the first page opened, with the 8-character "browser:" prefix dropped. It returns ""
    // if no page was opened.
    for (const std::string& call : rig->shell->calls()) {
      if (call.starts_with("browser:")) return call.substr(8);
    }
    return "";
  }
  Config settings() { return rig->app->GetSettings(); }
};

// Leaves only the built-in profile, active as "Standard". A sign-in takes this profile over in
// place.
void untouchedDefault(Config& cfg) {
  cfg.Profiles = {builtinProfile()};
  cfg.Active = "Standard";
}

TEST(Account, SignInThroughTheBrowser) {
  AccountRig a(untouchedDefault);
  // The sign-in page carries the challenge, a device field, a state, and the port of the loopback
  // listener that receives the callback.
  ASSERT_TRUE(a.rig->call("ConnectAccount", json::array({false})));
  const std::string page = a.opened();
  ASSERT_TRUE(page.starts_with(a.home.address() + "/verbinden?challenge=")) << page;
  EXPECT_NE(page.find("&geraet="), std::string::npos);
  EXPECT_NE(page.find("&state="), std::string::npos);
  // These are a wrong state, an empty state and code, another path, and a foreign Host header.
  // Each gets a plain 404, and none of them ends the sign-in.
  const std::string listener = "http://127.0.0.1:" + std::to_string(portOf(page));

  // What is not the callback gets 404, and the sign-in keeps waiting.
  for (const Answer& wrong : {get(listener + "/fertig?state=falsch&code=x"), get(listener + "/fertig?state=&code="),
                              get(listener + "/anderes"), get(listener + "/fertig?code=x", "evil.example:80")}) {
    EXPECT_EQ(wrong.status, 404);
    EXPECT_EQ(wrong.body, "404 page not found");
  }
  // A POST to the callback path is refused too, so only a GET reaches the handler.
  httplib::Client poster(listener);
  auto posted = poster.Post("/fertig", "", "text/plain");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 404);

  // The user signs in: the service's page sends the browser back to the listener.
  const Answer signIn = get(page);
  ASSERT_EQ(signIn.status, 302);
  const Answer back = get(signIn.location);
  EXPECT_EQ(back.status, 303);
  EXPECT_EQ(back.location, a.home.address() + "/verbunden");

  auto event = a.rig->shell->waitFor("account");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->payload["error"], "");
  const Config cfg = a.settings();
  ASSERT_EQ(cfg.Profiles.size(), 1u);
  EXPECT_EQ(cfg.Profiles[0].Name, "Standard") << "the untouched default becomes the account, keeping its name";
  EXPECT_TRUE(cfg.Profiles[0].Account);
  EXPECT_EQ(cfg.Profiles[0].APIKey, "vx-test-schluessel");
  EXPECT_EQ(cfg.Profiles[0].ContextTokens, 65536);
  EXPECT_EQ(cfg.Active, "Standard");
  // The key is checked against the raw config file, so it must not appear there as plain text.
  EXPECT_EQ(readFile(configPath()).find("vx-test-schluessel"), std::string::npos) << "the key is stored sealed";
  const auto calls = a.rig->shell->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "show"), calls.end()) << "the window comes back";

  // The listener stops shortly after the sign-in. This polls for up to 100 × 20 ms = 2 s until
  // nothing answers any more.
  for (int i = 0; i < 100 && get(listener + "/fertig").status != 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(get(listener + "/fertig").status, 0) << "the listener is gone after the sign-in";
  EXPECT_EQ(a.rig->shell->named("account").size(), 1u);
}

// Passing true opens the page with "#neu" at the end.
TEST(Account, FirstCallbackWinsAndFailuresShowAsPage) {
  AccountRig a(untouchedDefault);
  ASSERT_TRUE(a.rig->call("ConnectAccount", json::array({true})));
  const std::string page = a.opened();
  EXPECT_TRUE(page.ends_with("#neu"));
  // Only the first callback is redeemed. A second GET with the same code gets no 303 and adds no
  // second "account" event.
  const std::string first = a.home.callbackFor(page);
  const std::string replay = first;
  EXPECT_EQ(get(first).status, 303);
  const Answer again = get(replay);
  EXPECT_NE(again.status, 303) << "a replayed code is never redeemed twice";
  ASSERT_TRUE(a.rig->shell->waitFor("account"));
  EXPECT_EQ(a.rig->shell->named("account").size(), 1u);

  // A failing service: the browser sees why, the window gets the error.
  fake::HomeKnobs broken = a.home.knobs();
  broken.failAll = 500;
  a.home.setKnobs(broken);
  ASSERT_TRUE(a.rig->call("ConnectAccount", json::array({false})));
  // The last browser call is the new page. opened() would return the first one from the earlier
  // sign-in.
  std::string second;
  for (const std::string& call : a.rig->shell->calls()) {
    if (call.starts_with("browser:")) second = call.substr(8);
  }
  const Answer failed = get(a.home.callbackFor(second));
  EXPECT_EQ(failed.status, 502);
  EXPECT_NE(failed.body.find("<p>Das Verbinden hat nicht geklappt: Die Zentrale hat gerade Probleme.</p>"),
            std::string::npos)
      << failed.body;
  // nth is 2 because the first sign-in's event is still in the record.
  auto event = a.rig->shell->waitFor("account", {}, 10s, 2);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->payload["error"], "Die Zentrale hat gerade Probleme.");
}

TEST(Account, CancelStopsTheListenerWithoutAnEvent) {
  AccountRig a(untouchedDefault);
  ASSERT_TRUE(a.rig->call("ConnectAccount", json::array({false})));
  const std::string listener = "http://127.0.0.1:" + std::to_string(portOf(a.opened()));
  EXPECT_EQ(get(listener + "/x").status, 404);
  // Cancelling stops the listener. This polls for up to 2 s until nothing answers on its port.
  ASSERT_TRUE(a.rig->call("CancelConnect"));
  for (int i = 0; i < 100 && get(listener + "/x").status != 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(get(listener + "/x").status, 0);
  // The extra wait gives a late event time to show up. None may come, and the profile must stay
  // unconverted.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(a.rig->shell->named("account").empty());
  EXPECT_FALSE(a.settings().Profiles[0].Account);
}

// The fake's call log shows the redeem as "POST /v1/verbinden". A HEAD gets 404 without it, and
// the code can still be redeemed by a GET afterwards.
TEST(Account, OnlyAGetRedeemsTheCode) {
  AccountRig a(untouchedDefault);
  ASSERT_TRUE(a.rig->call("ConnectAccount", json::array({false})));
  const std::string callback = a.home.callbackFor(a.opened());
  const size_t slash = callback.find('/', callback.find("://") + 3);
  httplib::Client client(callback.substr(0, slash));
  auto head = client.Head(callback.substr(slash));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 404);
  const auto calls = a.home.calls();
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "POST /v1/verbinden"), calls.end()) << "a HEAD redeemed the code";
  EXPECT_EQ(get(callback).status, 303) << "the browser's GET still signs in";
  ASSERT_TRUE(a.rig->shell->waitFor("account"));
}

// Destroys the backend on another thread; false when that does not end in time.
bool accountQuitEnds(std::unique_ptr<AppRig> rig) {
  // The promise is shared with the detached thread, so it stays valid even if that thread outlives
  // the wait.
  auto ended = std::make_shared<std::promise<void>>();
  auto done = ended->get_future();
  // The rig moves into the thread, so a hang keeps the backend alive there and not in the test.
  std::thread([rig = std::move(rig), ended]() mutable {
    rig->app->shutdown();
    rig.reset();
    ended->set_value();
  }).detach();
  // The quit must end within 20 seconds.
  return done.wait_for(20s) == std::future_status::ready;
}

// Two overlapping sign-ins, one from another thread, are followed by an immediate quit. Twenty
// rounds give the race more chances to show.
TEST(Account, QuickSignInsAndQuittingNeverHang) {
  // A sign-in cancelled while its listener starts must not leave a task waiting for it.
  for (int round = 0; round < 20; ++round) {
    auto a = std::make_unique<AccountRig>(untouchedDefault);
    std::thread other([&] { EXPECT_TRUE(a->rig->call("ConnectAccount", json::array({false}))); });
    EXPECT_TRUE(a->rig->call("ConnectAccount", json::array({true})));
    other.join();
    // Quitting right away, while the last sign-in's listener may still be starting.
    ASSERT_TRUE(accountQuitEnds(std::move(a->rig))) << "round " << round;
  }
}

TEST(Account, StoringChoosesItsProfile) {
  struct Case {
    std::vector<Profile> profiles;
    std::vector<std::string> names;
    std::string active;
  };
  // A copy of the built-in profile with a changed name and model, so that it no longer counts as
  // the untouched default.
  Profile plain = builtinProfile();
  plain.Name = "varnix-Konto";
  plain.Model = "anderes";
  Profile existing;
  existing.Name = "Mein Konto";
  existing.Account = true;
  Profile other = plain;
  other.Name = "Zweiter";
  // There are three cases. A taken name gets " 2" added as a new profile. An existing account
  // profile is reused. A built-in default found in second place is taken over. In each case the
  // chosen profile becomes active.
  const std::vector<Case> cases = {
      {{plain}, {"varnix-Konto", "varnix-Konto 2"}, "varnix-Konto 2"},
      {{plain, existing}, {"varnix-Konto", "Mein Konto"}, "Mein Konto"},
      {{other, builtinProfile()}, {"Zweiter", "Standard"}, "Standard"},
  };
  for (const Case& c : cases) {
    AccountRig a([&](Config& cfg) {
      cfg.Profiles = c.profiles;
      cfg.Active = c.profiles[0].Name;
    });
    Profile redeemed;
    redeemed.APIKey = "vx-1";
    redeemed.Model = "m";
    redeemed.ContextTokens = 1000;
    redeemed.MaxTokens = 100;
    // useAccount stores the redeemed key, model and limits directly, without a sign-in.
    ASSERT_TRUE(a.rig->app->useAccount(redeemed));
    const Config cfg = a.settings();
    std::vector<std::string> names;
    for (const Profile& p : cfg.Profiles) names.push_back(p.Name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(cfg.Active, c.active);
    EXPECT_EQ(cfg.profile().APIKey, "vx-1");
  }
}

TEST(Account, CreditLimitsAndSigningOut) {
  AccountRig a(untouchedDefault);
  Profile redeemed;
  redeemed.APIKey = "vx-test-schluessel";
  redeemed.Model = "varnix-coder";
  redeemed.ContextTokens = 1000;
  redeemed.MaxTokens = 100;
  ASSERT_TRUE(a.rig->app->useAccount(redeemed));

  // The fake knows the key only once it handed it out: hand it out through a real redeem.
  ASSERT_TRUE(a.rig->call("ConnectAccount", json::array({false})));
  // The callback must answer 303 for the fake service to know the key.
  ASSERT_EQ(get(a.home.callbackFor(a.opened())).status, 303);
  ASSERT_TRUE(a.rig->shell->waitFor("account"));

  // The credit limit is 500000. At 499999 the account is reported as low, and at 500000 it is not.
  for (const auto& [credit, low] : std::vector<std::pair<int64_t, bool>>{{499999, true}, {500000, false}}) {
    fake::HomeKnobs k = a.home.knobs();
    k.credit = credit;
    k.context = 131072;
    k.answer = 16384;
    a.home.setKnobs(k);
    auto info = a.rig->call("Account", json::array({""}));
    ASSERT_TRUE(info);
    EXPECT_TRUE((*info)["in"].get<bool>());
    EXPECT_EQ((*info)["low"].get<bool>(), low) << credit;
    EXPECT_EQ((*info)["title"], "Basis");
    EXPECT_EQ((*info)["name"], "Test Nutzer");
  }
  // After the Account calls, the stored profile has the context and answer limits the service
  // reported.
  EXPECT_EQ(a.settings().Profiles[0].ContextTokens, 131072) << "the reported limits are taken over";
  EXPECT_EQ(a.settings().Profiles[0].MaxTokens, 16384);
  {
    // While VARNIX_BASE_URL points elsewhere, Account reports the user as not signed in.
    ScopedEnv redirected("VARNIX_BASE_URL", "http://127.0.0.1:9/v1");
    EXPECT_FALSE((*a.rig->call("Account", json::array({""})))["in"].get<bool>());
  }

  // Signing out gives an empty note, revokes the key at the service and clears it locally. The
  // profile stays an account profile, and Account then reports the user as not signed in.
  auto note = a.rig->call("Logout");
  ASSERT_TRUE(note);
  EXPECT_EQ(*note, "");
  EXPECT_TRUE(a.home.keys().empty()) << "the service was told";
  EXPECT_TRUE(a.settings().Profiles[0].APIKey.empty());
  EXPECT_TRUE(a.settings().Profiles[0].Account);
  EXPECT_FALSE((*a.rig->call("Account", json::array({""})))["in"].get<bool>());
}

TEST(Account, SigningOutWhileTheServiceIsAwayStillForgets) {
  AccountRig a;
  Profile account;
  account.APIKey = "vx-weg";
  account.Model = "m";
  account.ContextTokens = 1000;
  account.MaxTokens = 100;
  ASSERT_TRUE(a.rig->app->useAccount(account));
  // The home address is moved to a place where nothing answers, so the sign-out cannot reach the
  // service.
  serviceSettings().homeURL = "http://127.0.0.1:1";
  auto note = a.rig->call("Logout");
  ASSERT_TRUE(note);
  // The note tells the user to disconnect the device on the website. Every profile still loses its
  // key.
  EXPECT_EQ(*note,
            "Auf diesem PC bist du abgemeldet. Der Dienst hat das aber nicht mitbekommen. Trenn das Gerät auf der "
            "Website unter „Mein Konto“.");
  for (const Profile& p : a.settings().Profiles) EXPECT_TRUE(p.APIKey.empty()) << p.Name;
}

TEST(Account, HomeAddressCheck) {
  struct Case {
    std::string address;
    std::string error;
  };
  const std::string invalid = "Die Konto-Adresse ist ungültig. Beispiel: https://dienst.varnix.de";
  const std::string plain = "Außerhalb des eigenen Netzes muss die Konto-Adresse mit https:// beginnen.";
  // https is accepted for any host, with or without a bare trailing slash. Plain http is accepted
  // only for local and private addresses. A path, a query, another scheme, or a missing scheme or
  // host gives the "invalid" text.
  const std::vector<Case> cases = {
      {"https://dienst.example", ""},  {"https://dienst.example/", ""}, {"http://192.168.1.20:8090", ""},
      {"http://localhost:8080", ""},   {"http://127.0.0.1", ""},        {"http://10.0.0.3", ""},
      {"http://[::1]:80", ""},         {"http://dienst.example", plain}, {"http://8.8.8.8", plain},
      {"ftp://dienst.example", invalid}, {"https://dienst.example/pfad", invalid}, {"https://x.example?q=1", invalid},
      {"dienst.example", invalid},     {"https://", invalid},
  };
  for (const Case& c : cases) {
    auto checked = checkHome(c.address);
    EXPECT_EQ(checked ? "" : checked.error().text(), c.error) << c.address;
  }
  // ConnectAccount refuses a public http home address with the same text, before opening any page.
  AccountRig a;
  serviceSettings().homeURL = "http://dienst.example";
  auto refused = a.rig->call("ConnectAccount", json::array({false}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), plain);
  EXPECT_TRUE(a.opened().empty());
}

TEST(Account, ChallengeIsTheVerifiersDigest) {
  // The pair every PKCE-style sign-in uses as its example.
  EXPECT_EQ(challengeOf("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const std::string a = randomText();
  // 26 characters from the A–Z and 2–7 alphabet, 5 bits each, give 130 random bits. Two calls must
  // differ.
  EXPECT_EQ(a.size(), 26u);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
  EXPECT_NE(a, randomText());
}

TEST(Horde, ProfileSitesAndModels) {
  AppRig rig;
  ServicesAt services;
  auto profile = rig.call("HordeProfile");
  ASSERT_TRUE(profile);
  EXPECT_EQ((*profile)["name"], "AI Horde");
  EXPECT_EQ((*profile)["model"], "Qwen/Qwen4-35B-A3B");

  // Each known page name opens the browser, and the last call opens the terms page. A name that is
  // not known is refused without opening anything.
  for (const char* page : {"", "register", "privacy", "terms"}) EXPECT_TRUE(rig.call("HordeSite", json::array({page})));
  EXPECT_EQ(rig.shell->calls().back(), "browser:https://aihorde.net/terms");
  EXPECT_EQ(rig.call("HordeSite", json::array({"../admin"})).error().text(), "Diese Seite gibt es nicht.");

  // The fake server's profile under its default name is refused.
  EXPECT_EQ(rig.call("HordeModels", json::array({profileToJson(fakeProfile(rig.server))})).error().text(),
            "Das ist kein AI-Horde-Profil.");
  // After services.horde, the same fake server under the name "AI Horde" is accepted, and its
  // model list is read from "/v1/models".
  services.horde("127.0.0.1");
  rig.server.route("GET", "/v1/models",
                   fake::Reply::plain({{"data",
                                        {{{"id", "koboldcpp/klein"}, {"context_length", 4096},
                                          {"top_provider", {{"max_completion_tokens", 512}}},
                                          {"supported_parameters", {"tools"}}},
                                         {{"id", "aphrodite/gross"}, {"context_length", 32768},
                                          {"top_provider", {{"max_completion_tokens", 4096}}},
                                          {"supported_parameters", {"tools"}}}}}}));
  Profile horde = fakeProfile(rig.server, "AI Horde");
  auto models = rig.call("HordeModels", json::array({profileToJson(horde)}));
  ASSERT_TRUE(models) << models.error().text();
  ASSERT_FALSE(models->empty());
  // Models are sorted by context length, largest first, so the 32768-token model comes before the
  // 4096-token one.
  EXPECT_EQ((*models)[0]["id"], "aphrodite/gross") << "largest context first";
}

}  // namespace
}  // namespace varnix::testing
