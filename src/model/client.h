#pragma once
// The client of one model profile: streamed chat requests to an
// OpenAI-compatible server, and the facts that server offers.
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "base/context.h"
#include "common/message.h"
#include "common/profile.h"
#include "model/chat_types.h"
#include "model/http_client.h"
#include "model/model_info.h"

namespace varnix {

class Client {
 public:
  static constexpr std::chrono::seconds kIdle{300};

  // Copies the profile, makes a new HTTP client and sets `idle` to 300 seconds.
  explicit Client(Profile profile);
  // A client like `base` (its connection, silence limit and refusals) for another profile.
  Client(const Client& base, Profile profile);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::shared_ptr<HttpClient> http;
  // Longest silence of the server before a call is given up.
  std::chrono::steady_clock::duration idle = kIdle;

  // A copy of the profile as the next call uses it: `MaxTokens` may have been
  // lowered by a call, and stays lowered. Safe while a call runs.
  Profile profile() const;
  // The server refused the reasoning keys; they are not sent again.
  bool plain() const;
  void dropReasoning();

  // One streamed call with the silence watchdog and the automatic second attempts.
  ChatReply ChatLive(const Context& ctx, const std::vector<Message>& messages, const std::vector<ToolDef>& tools,
                     Live live);
  // ChatLive with only the text callback.
  ChatReply Chat(const Context& ctx, const std::vector<Message>& messages, const std::vector<ToolDef>& tools,
                 std::function<void(std::string_view)> text);

  // The models the server offers (at most 300), or its error answer.
  Result<std::vector<ModelInfo>> Offers(const Context& ctx);
  // The ids of `Offers`, in the same order.
  Result<std::vector<std::string>> Models(const Context& ctx);
  // The server's context size and whether it sees pictures; {0, false} when it cannot tell.
  ServerFacts ServerContext(const Context& ctx);

  // One request and its stream; `onLine` runs for every line read.
  ChatReply chat(const Context& ctx, const std::vector<Message>& messages, const std::vector<ToolDef>& tools,
                 const Live& live, const std::function<void()>& onLine);
  // Sets "Authorization" when the profile has a key.
  void auth(HttpRequest& req) const;
  // Sends with `http` and follows the redirects `followedRedirect` allows; a
  // redirect it refuses is an error. A failure to reach the server becomes
  // `accountErr` or `localErr` by the server actually called.
  Result<HttpResponse> doRequest(const Context& ctx, const HttpRequest& req) const;
  // Adds the reasoning keys of the profile's level.
  void think(nlohmann::ordered_json& body) const;
  // The chat request body.
  nlohmann::ordered_json requestBody(const std::vector<Message>& messages, const std::vector<ToolDef>& tools) const;
  // The base address without trailing "/" followed by `path`.
  std::string endpoint(std::string_view path) const;

 private:
  // Guards what a call may change while others read it.
  mutable std::mutex mu_;
  Profile cfg_;
  bool plain_ = false;
};

}  // namespace varnix
