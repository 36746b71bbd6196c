// Model lists and context sizes as servers report them.
#include <gtest/gtest.h>

#include "common/service_settings.h"
#include "model/chat_fixture.h"
#include "model/errors.h"

namespace varnix {
namespace {

using namespace fake;
using testing::fakeProfile;

TEST(PlainName, GgufFileNamesOnly) {
  EXPECT_EQ(plainName("models/some-model-7b-q4_k_m.GGUF"), "some-model-7b-q4_k_m");
  EXPECT_EQ(plainName("C:\\modelle\\qwen.gguf"), "qwen");
  EXPECT_EQ(plainName("qwen.gguf"), "qwen");
  EXPECT_EQ(plainName("org/qwen-coder"), "org/qwen-coder");
  EXPECT_EQ(plainName(".gguf"), "");
}

TEST(HordeInfo, DescribesContextPicturesWorkersAndQueue) {
  EXPECT_EQ(hordeInfo(32768, true, 3, 0), "32.000 Tokens Kontext, sieht Bilder, 3 Rechner, sofort frei");
  EXPECT_EQ(hordeInfo(8192, false, 1, 2.5), "8.000 Tokens Kontext, 1 Rechner, gerade Wartezeit");
}

TEST(Offers, ReadsNamesTextsAndContext) {
  FakeModelServer server;
  const ojson list = {{"object", "list"},
                      {"data",
                       {{{"id", "models/some-model-7b-q4_k_m.GGUF"}, {"name", "Ignoriert"}, {"kontext", 8192}},
                        {{"id", ""}},
                        {{"id", "coder"}, {"text", "Zeile eins\nZeile zwei"}, {"bereit", true}},
                        "kein Objekt"}}};
  server.route("GET", "/v1/models", Reply::plain(list));
  Profile p = fakeProfile(server);
  p.APIKey = "k";
  Client client(p);
  auto offers = client.Offers(Context());
  ASSERT_TRUE(offers) << offers.error().text();
  ASSERT_EQ(offers->size(), 2u);
  ModelInfo first;
  first.ID = "models/some-model-7b-q4_k_m.GGUF";
  first.Name = "some-model-7b-q4_k_m";
  first.Context = 8192;
  EXPECT_EQ((*offers)[0], first);
  ModelInfo second;
  second.ID = second.Name = "coder";
  second.Text = "Zeile eins";
  second.Ready = true;
  EXPECT_EQ((*offers)[1], second);
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer k");

  auto ids = client.Models(Context());
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::string>{"models/some-model-7b-q4_k_m.GGUF", "coder"}));
}

TEST(Offers, AccountNamesAreCutAndEmptyOnesFallBack) {
  FakeModelServer server;
  const std::string longName(70, 'n');
  server.route("GET", "/v1/models",
               Reply::plain({{"data", {{{"id", "a"}, {"name", longName + "\nmehr"}}, {{"id", "b.gguf"}, {"name", ""}}}}}));
  Profile p = fakeProfile(server);
  p.Account = true;
  auto offers = Client(p).Offers(Context());
  ASSERT_TRUE(offers);
  ASSERT_EQ(offers->size(), 2u);
  EXPECT_EQ((*offers)[0].Name, std::string(60, 'n') + "…");
  EXPECT_EQ((*offers)[1].Name, "b");
}

TEST(Offers, AtMostThreeHundred) {
  FakeModelServer server;
  ojson data = ojson::array();
  for (int i = 0; i < 350; ++i) data.push_back({{"id", "m" + std::to_string(i)}});
  server.route("GET", "/v1/models", Reply::plain({{"data", data}}));
  auto offers = Client(fakeProfile(server)).Offers(Context());
  ASSERT_TRUE(offers);
  EXPECT_EQ(offers->size(), 300u);
}

TEST(Offers, ErrorAnswersAndUnreadableLists) {
  FakeModelServer server;
  Client client(fakeProfile(server));
  server.route("GET", "/v1/models", Reply::status(401, std::string(400, 'x')));
  auto refused = client.Offers(Context());
  ASSERT_FALSE(refused);
  const ApiError* api = apiErrorOf(refused.error());
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Status, 401);
  EXPECT_EQ(api->Body, std::string(300, 'x') + "\n… (gekürzt)");

  server.route("GET", "/v1/models", Reply::status(200, "<html>kein JSON</html>"));
  auto empty = client.Offers(Context());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Offers, HordeListIsFilteredDescribedAndSorted) {
  const std::string old = serviceSettings().hordeHost;
  serviceSettings().hordeHost = "127.0.0.1";
  auto entry = [](std::string id, int ctx, int answer, bool pics, bool tools, int workers, double queued) {
    ojson e = {{"id", id},
               {"context_length", ctx},
               {"top_provider", {{"max_completion_tokens", answer}}},
               {"architecture", {{"input_modalities", pics ? ojson{"text", "image"} : ojson{"text"}}}},
               {"supported_parameters", tools ? ojson{"max_tokens", "tools"} : ojson{"max_tokens"}},
               {"x_horde", {{"workers", workers}, {"queued", queued}}}};
    return e;
  };
  FakeModelServer server;
  server.route("GET", "/v1/models",
               Reply::plain({{"data",
                              {entry("koboldcpp/small", 8192, 2048, false, true, 2, 0),
                               entry("aphrodite/org/Mid-24B", 20000, 2048, false, true, 1, 3),
                               entry("koboldcpp/Big-70B", 32768, 4096, true, true, 3, 0),
                               entry("koboldcpp/NoTools", 32768, 4096, false, false, 5, 0),
                               entry("koboldcpp/Short", 32768, 512, false, true, 5, 0),
                               entry("koboldcpp/Mid-Twin", 20000, 2048, false, true, 2, 0)}}}));
  auto offers = Client(fakeProfile(server)).Offers(Context());
  serviceSettings().hordeHost = old;
  ASSERT_TRUE(offers) << offers.error().text();
  ASSERT_EQ(offers->size(), 3u);
  const ModelInfo& big = (*offers)[0];
  EXPECT_EQ(big.ID, "koboldcpp/Big-70B");
  EXPECT_EQ(big.Name, "Big-70B");
  EXPECT_EQ(big.Context, 32768);
  EXPECT_EQ(big.Answer, 4096);
  EXPECT_TRUE(big.Pics);
  EXPECT_EQ(big.Text, "32.000 Tokens Kontext, sieht Bilder, 3 Rechner, sofort frei");
  EXPECT_EQ((*offers)[1].Name, "Mid-24B");
  EXPECT_EQ((*offers)[1].Text, "20.000 Tokens Kontext, 1 Rechner, gerade Wartezeit");
  EXPECT_EQ((*offers)[2].Name, "Mid-Twin");
}

TEST(ServerContext, PropsFirstThenModelLength) {
  FakeModelServer server;
  Profile p = fakeProfile(server);
  p.BaseURL += "/";
  p.Model = "wanted";
  Client client(p);

  server.route("GET", "/props", Reply::plain(propsBody(16384, true)));
  EXPECT_EQ(client.ServerContext(Context()), (ServerFacts{16384, true}));

  server.route("GET", "/props", Reply::status(404, "not found"));
  server.route("GET", "/v1/models",
               Reply::plain({{"DATA", {{{"id", "other"}, {"max_model_len", 4096}}, {{"ID", "wanted"}, {"Max_Model_Len", 8192}}}}}));
  EXPECT_EQ(client.ServerContext(Context()), (ServerFacts{8192, false}));

  server.route("GET", "/v1/models", Reply::plain({{"data", {{{"id", "other"}, {"max_model_len", 4096}}}}}));
  EXPECT_EQ(client.ServerContext(Context()), (ServerFacts{4096, false}));

  server.route("GET", "/v1/models",
               Reply::plain({{"data", {{{"id", "a"}, {"max_model_len", 4096}}, {{"id", "b"}, {"max_model_len", 8192}}}}}));
  EXPECT_EQ(client.ServerContext(Context()), (ServerFacts{0, false}));

  server.route("GET", "/props", Reply::plain(propsBody(0, true)));
  server.route("GET", "/v1/models", Reply::status(200, "kaputt"));
  EXPECT_EQ(client.ServerContext(Context()), (ServerFacts{0, false}));

  std::vector<std::string> paths;
  for (const auto& r : server.requests()) paths.push_back(r.path);
  EXPECT_EQ(paths.front(), "/props");
  EXPECT_EQ(paths.back(), "/v1/models");
}

TEST(ServerContext, HordeIsNotAsked) {
  const std::string old = serviceSettings().hordeHost;
  serviceSettings().hordeHost = "127.0.0.1";
  FakeModelServer server;
  const ServerFacts facts = Client(fakeProfile(server)).ServerContext(Context());
  serviceSettings().hordeHost = old;
  EXPECT_EQ(facts, (ServerFacts{0, false}));
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace varnix
