// Looking for model servers on this machine.
#include "model/local_servers.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fakes/server_kinds.h"

namespace varnix {
namespace {

using namespace fake;
using namespace std::chrono_literals;

// Builds a LocalSearch over the given ports whose resolver returns fixed addresses, so the outcome
// does not depend on the system resolver.
LocalSearch searchOn(std::vector<int> ports, std::vector<std::string> addresses = {"127.0.0.1"}) {
  LocalSearch search;
  search.ports = std::move(ports);
  search.resolve = [addresses] { return addresses; };
  return search;
}

TEST(LocalServers, LoopbackAddressesOnly) {
  // Any 127.x.x.x address, ::1 and the IPv4-mapped form of a 127 address count. The unspecified
  // addresses, private and link-local addresses, names and the empty string do not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1", true},        {"127.45.1.9", true},   {"::1", true},
      {"::ffff:127.0.0.1", true}, {"0.0.0.0", false},     {"10.0.0.1", false},
      {"192.168.178.50", false},  {"128.0.0.1", false},   {"::", false},
      {"::ffff:10.0.0.1", false}, {"fe80::1", false},     {"localhost", false},
      {"", false},
  };
  for (const auto& [ip, loopback] : cases) EXPECT_EQ(isLoopback(ip), loopback) << ip;
  // Non-loopback entries and the duplicate ::1 are dropped, and the result comes back in the order
  // shown, IPv4 before IPv6 here.
  EXPECT_EQ(loopbackOnly({"::1", "10.0.0.1", "127.0.0.1", "::1", "127.0.0.2"}),
            (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "::1"}));
}

TEST(LocalServers, KindFromOwnerOrProps) {
  // The owned_by of the model list decides first. Only when the owner is unknown does a
  // default_generation_settings object in the second argument name a kind. Without either, the
  // kind is empty.
  const auto list = [](const char* owner) {
    return json{{"data", json::array({json{{"id", "m"}, {"owned_by", owner}}})}};
  };
  const json llamaProps = {{"default_generation_settings", {{"n_ctx", 4096}}}};
  EXPECT_EQ(serverKind(list("llamacpp"), json()), "llama.cpp");
  EXPECT_EQ(serverKind(list("library"), json()), "Ollama");
  EXPECT_EQ(serverKind(list("organization_owner"), json()), "LM Studio");
  EXPECT_EQ(serverKind(list("vllm"), json()), "vLLM");
  // The owner wins: a server that imitates "/props" names itself there.
  EXPECT_EQ(serverKind(list("koboldcpp"), llamaProps), "KoboldCpp");
  EXPECT_EQ(serverKind(list("someone"), llamaProps), "llama.cpp");
  EXPECT_EQ(serverKind(list("someone"), json::object()), "");
  EXPECT_EQ(serverKind(json(), json()), "");
}

TEST(LocalServers, NoneRunning) {
  // Ports with no listener yield no entry rather than an error.
  const auto found = findLocalServers(Context(), searchOn({closedPort(), closedPort()}));
  EXPECT_TRUE(found.empty());
}

TEST(LocalServers, OneServerWithItsModelsAndContext) {
  FakeModelServer server;
  // likeLlama makes the fake report a context of 131072, which ends up in Context. The route below
  // replaces its model list, as the expected models show.
  likeLlama(server, 131072);
  server.route("GET", "/v1/models", Reply::plain(modelsBody({"qwen-coder", "gemma"})));
  const auto found = findLocalServers(Context(), searchOn({closedPort(), server.port()}));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Address, server.baseURL());
  EXPECT_EQ(found[0].Kind, "llama.cpp");
  EXPECT_EQ(found[0].Models, (std::vector<std::string>{"qwen-coder", "gemma"}));
  EXPECT_EQ(found[0].Context, 131072);
}

TEST(LocalServers, KindsSideBySideAndAHangingPortDoesNotHoldThemUp) {
  FakeModelServer llama, vllm, plain, stuck;
  likeLlama(llama, 65536);
  likeVllm(vllm, "org/coder-7b", 16384);
  modelsOnly(plain, {"a", "b"});
  hanging(stuck);

  LocalSearch search = searchOn({stuck.port(), llama.port(), vllm.port(), plain.port()});
  // limit bounds the wait, so the hanging server cannot hold the search for its full silence.
  search.limit = 300ms;
  const auto started = std::chrono::steady_clock::now();
  const auto found = findLocalServers(Context(), search);
  const auto took = std::chrono::steady_clock::now() - started;

  // The results follow the order of the ports asked, minus the stuck one. A server with only a
  // model list has an empty kind and a context of 0.
  const std::vector<LocalServer> expected = {
      {llama.baseURL(), "llama.cpp", {"fake-model"}, 65536, false},
      {vllm.baseURL(), "vLLM", {"org/coder-7b"}, 16384, false},
      {plain.baseURL(), "", {"a", "b"}, 0, false},
  };
  EXPECT_EQ(found, expected);
  // The stuck server would hold a waiting search for 30 seconds.
  EXPECT_LT(took, 5s);
  // The stuck server must still have been asked, so its absence comes from the time limit and not
  // from being skipped.
  EXPECT_TRUE(stuck.waitForRequests(1, 1s)) << "the stuck port was not asked";
}

TEST(LocalServers, AnswersThatAreNoModelListDoNotCount) {
  Reply page = Reply::plain(ojson::object());
  page.body = "<html></html>";
  page.contentType = "text/html";
  // An error status, an HTML page and an object lacking data are not counted as servers.
  const std::vector<std::pair<std::string, Reply>> cases = {
      {"key wanted", Reply::status(401, R"({"error":{"message":"invalid key"}})")},
      {"web page", page},
      {"object without data", Reply::plain(ojson{{"models", ojson::array()}})},
  };
  for (const auto& [what, reply] : cases) {
    FakeModelServer server;
    server.route("GET", "/v1/models", reply);
    EXPECT_TRUE(findLocalServers(Context(), searchOn({server.port()})).empty()) << what;
  }
  // An empty list is still a server: it just has no model loaded yet.
  FakeModelServer empty;
  modelsOnly(empty, {});
  const auto found = findLocalServers(Context(), searchOn({empty.port()}));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].Models.empty());
}

// 0.0.0.0 reaches this machine's listeners on Linux, so asking it would find
// the server: it not being found shows it was never dialled.
TEST(LocalServers, AddressesOutsideLoopbackAreNeverAsked) {
  FakeModelServer server;
  EXPECT_TRUE(findLocalServers(Context(), searchOn({server.port()}, {"0.0.0.0"})).empty());
  EXPECT_FALSE(probeLocalServer(Context(), "http://0.0.0.0:" + std::to_string(server.port()) + "/v1"));
  EXPECT_TRUE(server.requests().empty());

  // Beside a loopback address the other one is left out, and the server is found once.
  const auto found = findLocalServers(Context(), searchOn({server.port()}, {"0.0.0.0", "::1", "127.0.0.1"}));
  // Two loopback addresses reach the same server, yet only one entry results.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Address, server.baseURL());
}

TEST(LocalServers, NoAnswerFromTheResolverMeansTheIpv4Loopback) {
  FakeModelServer server;
  // An empty resolver answer falls back to 127.0.0.1.
  const auto found = findLocalServers(Context(), searchOn({server.port()}, {}));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Address, server.baseURL());
}

TEST(LocalServers, TheSystemResolverFindsTheServer) {
  FakeModelServer server;
  // localSearch uses the system resolver; only the ports are swapped for the fake server's.
  LocalSearch search = localSearch();
  search.ports = {server.port()};
  const auto found = findLocalServers(Context(), search);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Address, server.baseURL());
}

}  // namespace
}  // namespace varnix
