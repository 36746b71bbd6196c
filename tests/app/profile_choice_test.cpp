// The models offered per profile, the values a session really uses, and the
// session's choice of profile, model and thinking level.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "agent/agent.h"
#include "app_rig.h"
#include "model/client.h"
#include "services_at.h"
#include "store/session.h"

namespace varnix::testing {
namespace {

using ojson = nlohmann::ordered_json;

constexpr const char* kUnknownModel = "Dieses Modell gibt es nicht.";

Status ping(AppRig& rig, const std::string& name) {
  auto reply = rig.call("Ping", json::array({name}));
  if (!reply) return fail(reply.error());
  if (*reply != "") return fail(reply->get<std::string>());
  return {};
}

ojson stateOf(AppRig& rig) {
  auto state = rig.call("GetState");
  EXPECT_TRUE(state);
  return state ? *state : ojson();
}

// The profile the session's agent talks with.
Profile clientProfile(AppRig& rig, const std::string& sid) {
  auto l = rig.app->openRecord(sid);
  EXPECT_TRUE(l);
  return l ? (*l)->agent->client->profile() : Profile{};
}

// A finished turn, so the session has a conversation to save.
void talk(AppRig& rig, const std::string& sid) {
  rig.server.push(fake::Reply::answer("ok"));
  ASSERT_TRUE(rig.call("Send", json::array({sid, "hallo"})));
  rig.waitDone(sid, rig.shell->named("done").size() + 1);
}

// The account profile "Konto", signed in.
Profile accountProfile(int64_t answer, int64_t context) {
  Profile p;
  p.Name = "Konto";
  p.Account = true;
  p.APIKey = "vx-1";
  p.MaxTokens = answer;
  p.ContextTokens = context;
  return p;
}

ojson offersBody(const std::vector<std::pair<std::string, int64_t>>& models) {
  ojson data = ojson::array();
  for (const auto& [id, context] : models) data.push_back({{"id", id}, {"object", "model"}, {"kontext", context}});
  return {{"object", "list"}, {"data", data}};
}

TEST(Models, OffersTheServersModelsAndTheProfilesOwn) {
  struct Case {
    const char* name;
    bool account;
    std::string model;
    std::optional<std::vector<std::string>> offered;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases{
      {"one other model: only the configured one", false, "m", {{"x"}}, {"m"}},
      {"configured one first, then the offers", false, "m", {{"x", "y"}}, {"m", "x", "y"}},
      {"configured one among the offers", false, "x", {{"x", "y"}}, {"x", "y"}},
      {"server not asked yet", false, "m", std::nullopt, {"m"}},
      {"account: only the service's models", true, "z", {{"a", "b"}}, {"a", "b"}},
      {"account without a model", true, "", {{"a", "b"}}, {"a", "b"}},
      {"account not asked yet", true, "z", std::nullopt, {"z"}},
      {"account without model, not asked yet", true, "", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    ServicesAt services;
    AppRig rig([&](Config& cfg) {
      cfg.Profiles[0].Model = c.model;
      if (c.account) {
        cfg.Profiles[0].Account = true;
        cfg.Profiles[0].APIKey = "vx-1";
      }
    });
    services.home(rig.server);
    if (c.offered) {
      rig.server.route("GET", "/v1/models", fake::Reply::plain(fake::modelsBody(*c.offered)));
      ASSERT_TRUE(ping(rig, "Test")) << c.name;
    }
    auto models = rig.call("Models", json::array({"Test"}));
    ASSERT_TRUE(models) << c.name;
    std::vector<std::string> ids;
    for (const auto& m : *models) ids.push_back(m["id"].get<std::string>());
    EXPECT_EQ(ids, c.want) << c.name;
  }
}

TEST(Models, OwnEntryCarriesOnlyItsPlainName) {
  AppRig rig([](Config& cfg) { cfg.Profiles[0].Model = "/modelle/qwen-7b-q4.gguf"; });
  rig.server.route("GET", "/v1/models", fake::Reply::plain(offersBody({{"x", 4096}, {"y", 8192}})));
  ASSERT_TRUE(ping(rig, "Test"));
  auto models = rig.call("Models", json::array({"Test"}));
  ASSERT_TRUE(models);
  ASSERT_EQ(models->size(), 3u);
  EXPECT_EQ((*models)[0]["id"], "/modelle/qwen-7b-q4.gguf");
  EXPECT_EQ((*models)[0]["name"], "qwen-7b-q4");
  EXPECT_EQ((*models)[0]["text"], "");
  EXPECT_EQ((*models)[0]["kontext"], 0);
  EXPECT_EQ((*models)[2]["kontext"], 8192);
}

TEST(SessionChoice, RefusedForSessionsNotOpenOrBusy) {
  AppRig rig;
  const std::string sid = rig.openProject();
  struct Call {
    const char* name;
    std::function<StateReply(const std::string&)> run;
  };
  const std::vector<Call> calls{
      {"SetProfile", [&](const std::string& id) { return rig.app->SetProfile(id, "Test"); }},
      {"SetModel", [&](const std::string& id) { return rig.app->SetModel(id, "anderes"); }},
      {"SetThink", [&](const std::string& id) { return rig.app->SetThink(id, "low"); }},
  };
  for (const Call& c : calls) {
    const StateReply reply = c.run("20200101-000000-000001");
    ASSERT_TRUE(reply.error) << c.name;
    EXPECT_EQ(reply.error->text(), kNotLiveText) << c.name;
    // Not live: the start page.
    EXPECT_EQ(reply.state.SessionID, "") << c.name;
    EXPECT_EQ(reply.state.Profile, "Test") << c.name;
  }

  rig.server.push(fake::Reply::silent(std::chrono::seconds(30)));
  ASSERT_TRUE(rig.call("Send", json::array({sid, "warte"})));
  for (const Call& c : calls) {
    const StateReply reply = c.run(sid);
    ASSERT_TRUE(reply.error) << c.name;
    EXPECT_EQ(reply.error->text(), kBusyText) << c.name;
    EXPECT_EQ(reply.state.SessionID, sid) << c.name;
    EXPECT_TRUE(reply.state.Busy) << c.name;
  }
  rig.app->Stop(sid);
  rig.waitDone(sid);
  const ojson state = stateOf(rig);
  EXPECT_EQ(state["model"], "fake-model");
  EXPECT_EQ(state["think"], "");
  EXPECT_EQ(rig.app->GetSettings().Think, "");
}

TEST(SetModel, AcceptsAnyReasonableNameOnAPlainServer) {
  AppRig rig;
  const std::string sid = rig.openProject();
  struct Case {
    std::string given;
    std::optional<std::string> taken;
  };
  const std::vector<Case> cases{
      {" groß-modell ", "groß-modell"}, {"", std::nullopt}, {" \t ", std::nullopt},
      {std::string(300, 'm'), std::string(300, 'm')}, {std::string(301, 'm'), std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string before = stateOf(rig)["model"];
    auto reply = rig.call("SetModel", json::array({sid, c.given}));
    if (c.taken) {
      ASSERT_TRUE(reply) << c.given << ": " << reply.error().text();
      EXPECT_EQ((*reply)["model"], *c.taken);
    } else {
      ASSERT_FALSE(reply) << c.given;
      EXPECT_EQ(reply.error().text(), kUnknownModel);
      EXPECT_EQ(stateOf(rig)["model"], before);
    }
  }
}

TEST(SetModel, NextRequestUsesTheModelAndTheSessionKeepsIt) {
  AppRig rig;
  const std::string sid = rig.openProject();
  ASSERT_TRUE(rig.call("SetModel", json::array({sid, "erstes"})));
  // Without a conversation nothing is written yet.
  ASSERT_TRUE(rig.app->saved(sid));
  auto unsaved = loadSession(sid);
  EXPECT_TRUE(!unsaved || unsaved->Model.empty());

  talk(rig, sid);
  EXPECT_EQ(rig.server.chatRequests().back().json()["model"], "erstes");
  ASSERT_TRUE(rig.call("SetModel", json::array({sid, "zweites"})));
  ASSERT_TRUE(rig.app->saved(sid));
  auto saved = loadSession(sid);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Model, "zweites");
  talk(rig, sid);
  EXPECT_EQ(rig.server.chatRequests().back().json()["model"], "zweites");

  // The environment wins over the session's choice.
  ScopedEnv model("VARNIX_MODEL", "aus-der-umgebung");
  EXPECT_EQ(stateOf(rig)["model"], "aus-der-umgebung");
}

TEST(SetModel, AccountSessionTakesOnlyModelsTheServiceOffers) {
  ServicesAt services;
  AppRig rig([](Config& cfg) {
    cfg.Profiles = {accountProfile(8192, 32768)};
    cfg.Active = "Konto";
  });
  services.home(rig.server);
  const std::string sid = rig.openProject();

  // Before the service was asked, any model is taken.
  auto free = rig.call("SetModel", json::array({sid, "frei"}));
  ASSERT_TRUE(free);
  EXPECT_EQ((*free)["model"], "frei");

  rig.server.route("GET", "/v1/models", fake::Reply::plain(offersBody({{"a", 65536}, {"b", 200000}})));
  ASSERT_TRUE(ping(rig, "Konto"));
  // The stored choice is not offered: the first offer is used, with its context size.
  ojson state = stateOf(rig);
  EXPECT_EQ(state["model"], "a");
  EXPECT_EQ(state["total"], 65536);

  auto refused = rig.call("SetModel", json::array({sid, "c"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), kUnknownModel);

  auto taken = rig.call("SetModel", json::array({sid, "b"}));
  ASSERT_TRUE(taken);
  EXPECT_EQ((*taken)["model"], "b");
  EXPECT_EQ((*taken)["total"], 200000);
}

TEST(SessionProfile, AccountWithALargeAnswerLimitKeepsItsContext) {
  ServicesAt services;
  AppRig rig([](Config& cfg) {
    cfg.Profiles = {accountProfile(100000, 150000)};
    cfg.Active = "Konto";
  });
  services.home(rig.server);
  const std::string sid = rig.openProject();
  rig.server.route("GET", "/v1/models", fake::Reply::plain(offersBody({{"a", 65536}})));
  ASSERT_TRUE(ping(rig, "Konto"));
  EXPECT_EQ(clientProfile(rig, sid).Model, "a");
  EXPECT_EQ(clientProfile(rig, sid).ContextTokens, 150000);
}

TEST(SessionProfile, AiHordeModelLimitsTheProfilesSizes) {
  struct Case {
    int64_t context, answer;
    int64_t wantContext, wantAnswer;
  };
  const std::vector<Case> cases{
      {0, 0, 32000, 2048},
      {100000, 8192, 32000, 2048},
      {20000, 1000, 20000, 1000},
      {3000, 0, 3000, 1500},
  };
  const ojson offered{{"data",
                       {{{"id", "koboldcpp/gross"},
                         {"context_length", 32000},
                         {"top_provider", {{"max_completion_tokens", 2048}}},
                         {"architecture", {{"input_modalities", {"text", "image"}}}},
                         {"supported_parameters", {"tools"}},
                         {"x_horde", {{"workers", 2}, {"queued", 0}}}}}}};
  for (const Case& c : cases) {
    ServicesAt services;
    services.horde("localhost");
    AppRig rig([&](Config& cfg) {
      auto& base = cfg.Profiles[0].BaseURL;
      base.replace(base.find("127.0.0.1"), 9, "localhost");
      cfg.Profiles[0].Model = "koboldcpp/gross";
      cfg.Profiles[0].ContextTokens = c.context;
      cfg.Profiles[0].MaxTokens = c.answer;
    });
    rig.server.route("GET", "/v1/models", fake::Reply::plain(offered));
    const std::string sid = rig.openProject();
    ASSERT_TRUE(ping(rig, "Test")) << c.context;
    const Profile used = clientProfile(rig, sid);
    EXPECT_EQ(used.ContextTokens, c.wantContext) << c.context;
    EXPECT_EQ(used.MaxTokens, c.wantAnswer) << c.context;
    EXPECT_TRUE(used.Vision) << c.context;
    // The settings keep what the user wrote.
    EXPECT_EQ(rig.app->GetSettings().Profiles[0].ContextTokens, c.context);
  }
}

TEST(SetProfile, SwitchesProfileAndDropsTheChosenModel) {
  AppRig rig([](Config& cfg) {
    Profile second = cfg.Profiles[0];
    second.Name = "Zweit";
    second.Model = "zweit-modell";
    second.ContextTokens = 16384;
    cfg.Profiles.push_back(second);
  });
  const std::string sid = rig.openProject();
  ASSERT_TRUE(rig.call("SetModel", json::array({sid, "eigenes"})));

  auto switched = rig.call("SetProfile", json::array({sid, "Zweit"}));
  ASSERT_TRUE(switched);
  EXPECT_EQ((*switched)["profile"], "Zweit");
  EXPECT_EQ((*switched)["model"], "zweit-modell");
  EXPECT_EQ((*switched)["total"], 16384);

  talk(rig, sid);
  EXPECT_EQ(rig.server.chatRequests().back().json()["model"], "zweit-modell");
  ASSERT_TRUE(rig.call("SetModel", json::array({sid, "eigenes"})));
  // A name no profile has falls back to the active profile.
  auto unknown = rig.call("SetProfile", json::array({sid, "Gibt es nicht"}));
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)["profile"], "Test");
  EXPECT_EQ((*unknown)["model"], "fake-model");
  ASSERT_TRUE(rig.app->saved(sid));
  auto saved = loadSession(sid);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Profile, "Gibt es nicht");
  EXPECT_EQ(saved->Model, "");
}

TEST(SetThink, SetsTheSessionsLevelAndTheDefault) {
  AppRig rig;
  const std::string sid = rig.openProject();
  for (const char* level : {"medium", "low", "none", ""}) {
    auto reply = rig.call("SetThink", json::array({sid, level}));
    ASSERT_TRUE(reply) << level;
    EXPECT_EQ((*reply)["think"], level);
    EXPECT_EQ(rig.app->GetSettings().Think, level);
    EXPECT_EQ(loadConfig().config.Think, level);
    EXPECT_EQ(clientProfile(rig, sid).Think, level);
  }
  ASSERT_TRUE(rig.call("SetThink", json::array({sid, "low"})));
  auto refused = rig.call("SetThink", json::array({sid, "high"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Diese Denkstärke gibt es nicht.");
  EXPECT_EQ(stateOf(rig)["think"], "low");
  EXPECT_EQ(rig.app->GetSettings().Think, "low");
}

TEST(SetThink, FailedSaveReportsTheErrorAndKeepsTheOldDefault) {
  AppRig rig;
  const std::string sid = rig.openProject();
  std::filesystem::create_directory(configPath().string() + ".tmp");
  const StateReply reply = rig.app->SetThink(sid, "none");
  ASSERT_TRUE(reply.error);
  EXPECT_NE(reply.error->text().find("config.json.tmp"), std::string::npos) << reply.error->text();
  EXPECT_EQ(rig.app->GetSettings().Think, "");
  // The session's own level was already changed.
  EXPECT_EQ(reply.state.Think, "none");
  EXPECT_EQ(stateOf(rig)["think"], "none");
}

}  // namespace
}  // namespace varnix::testing
