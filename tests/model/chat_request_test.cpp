// What a chat request carries, as the server receives it.
#include <gtest/gtest.h>

#include "common/service_settings.h"
#include "model/chat_fixture.h"
#include "model/wire.h"

namespace varnix {
namespace {

using namespace fake;
using testing::fakeProfile;
using testing::userSays;

// The AI Horde gateway host pointed at the fake for one test.
class HordeHostIs127 {
 public:
  HordeHostIs127() : old_(serviceSettings().hordeHost) { serviceSettings().hordeHost = "127.0.0.1"; }
  ~HordeHostIs127() { serviceSettings().hordeHost = old_; }

 private:
  std::string old_;
};

TEST(ChatRequest, BodyAndHeadersOfAPlainProfile) {
  FakeModelServer server;
  server.push(Reply::answer("ok"));
  Profile p = fakeProfile(server);
  // Extra trailing slashes must not change the request path, which stays "/v1/chat/completions".
  p.BaseURL += "//";
  p.APIKey = "sk-test";
  ToolDef def;
  def.Function.Name = "read_file";
  def.Function.Description = "Liest eine Datei.";
  def.Function.Parameters = {{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}};
  std::vector<Message> msgs = userSays("Hi");
  // The Note is prepended to the content as "[Hinweis der App: …]" plus a blank line. Auto,
  // Thought and ThoughtSec leave no trace in the expected body.
  msgs[1].Note = "Plan beachten";
  msgs[1].Auto = true;
  Message answer = testing::message("assistant", "Gern.");
  answer.Thought = "hm";
  answer.ThoughtSec = 3;
  msgs.push_back(answer);

  Client client(p);
  ASSERT_FALSE(client.Chat(Context(), msgs, {def}, nullptr).error);

  const auto sent = server.chatRequests();
  ASSERT_EQ(sent.size(), 1u);
  const Request& req = sent[0];
  EXPECT_EQ(req.path, "/v1/chat/completions");
  EXPECT_EQ(req.header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("Accept"), "text/event-stream");
  // X-Warteschlange is sent with value "1". X-Title is left out for a profile that is not a Horde
  // profile.
  EXPECT_EQ(req.header("X-Warteschlange"), "1");
  EXPECT_FALSE(req.hasHeader("X-Title"));

  // The exact body: streaming with usage included, each tool wrapped as a "function", max_tokens
  // taken from the profile, and no reasoning keys because Think is empty.
  const nlohmann::json want = {
      {"model", "fake-model"},
      {"messages",
       {{{"role", "system"}, {"content", "Du bist ein Test."}},
        {{"role", "user"}, {"content", "[Hinweis der App: Plan beachten]\n\nHi"}},
        {{"role", "assistant"}, {"content", "Gern."}}}},
      {"stream", true},
      {"stream_options", {{"include_usage", true}}},
      {"tools",
       {{{"type", "function"},
         {"function",
          {{"name", "read_file"},
           {"description", "Liest eine Datei."},
           {"parameters", {{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}}}}}}}},
      {"max_tokens", 4096},
  };
  EXPECT_EQ(req.json(), want);
}

// MaxTokens 0, an empty tool list and no APIKey each remove their field or header entirely.
TEST(ChatRequest, LeavesOutEmptyToolsZeroLimitAndKey) {
  FakeModelServer server;
  server.push(Reply::answer("ok"));
  Profile p = fakeProfile(server);
  p.MaxTokens = 0;
  Client client(p);
  ASSERT_FALSE(client.Chat(Context(), userSays("Hi"), {}, nullptr).error);
  const Request req = server.chatRequests().at(0);
  EXPECT_FALSE(req.hasHeader("Authorization"));
  EXPECT_FALSE(req.json().contains("tools"));
  EXPECT_FALSE(req.json().contains("max_tokens"));
}

// The reasoning keys depend on the level and the profile kind. "" sends none. "none" sends effort
// none plus enable_thinking false. "low" and "medium" add budgets of 800 and 3000 with the budget
// message. An unknown level gets budget 0. Account and Horde profiles get only reasoning_effort,
// and after dropReasoning nothing is sent.
TEST(ChatRequest, ReasoningKeysPerLevelAndProfileKind) {
  const std::string budget = "\n\nIch habe genug überlegt und handle jetzt.\n";
  struct Case {
    const char* name;
    std::string think;
    bool account;
    bool horde;
    bool plain;
    nlohmann::json want;  // the reasoning keys, as one object
  } cases[] = {
      {"thorough sends none", "", false, false, false, nlohmann::json::object()},
      {"none", "none", false, false, false,
       {{"reasoning_effort", "none"}, {"chat_template_kwargs", {{"enable_thinking", false}}}}},
      {"low", "low", false, false, false,
       {{"reasoning_effort", "low"}, {"thinking_budget_tokens", 800}, {"reasoning_budget_message", budget}}},
      {"medium", "medium", false, false, false,
       {{"reasoning_effort", "medium"}, {"thinking_budget_tokens", 3000}, {"reasoning_budget_message", budget}}},
      {"unknown level", "high", false, false, false,
       {{"reasoning_effort", "high"}, {"thinking_budget_tokens", 0}, {"reasoning_budget_message", budget}}},
      {"account", "low", true, false, false, {{"reasoning_effort", "low"}}},
      {"horde", "none", false, true, false, {{"reasoning_effort", "none"}}},
      {"after a refusal", "low", false, false, true, nlohmann::json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Held in an optional so the host override exists only for the Horde case and is restored at
    // the end of that iteration.
    std::optional<HordeHostIs127> horde;
    if (c.horde) horde.emplace();
    Profile p;
    // Port 1 is never contacted, because requestBody only builds the body.
    p.BaseURL = "http://127.0.0.1:1/v1";
    p.Account = c.account;
    p.Think = c.think;
    Client client(p);
    if (c.plain) client.dropReasoning();
    nlohmann::ordered_json body = client.requestBody(userSays("Hi"), {});
    nlohmann::json keys = nlohmann::json::object();
    for (const char* k : {"reasoning_effort", "chat_template_kwargs", "thinking_budget_tokens", "reasoning_budget_message"}) {
      // Copies the keys into a plain json so that key order does not affect the comparison.
      if (body.contains(k)) keys[k] = nlohmann::json(body[k]);
    }
    EXPECT_EQ(keys, c.want);
  }
}

// With the Horde host set to the fake's address, the request gains X-Title, a User-Agent naming
// the app version, and a "horde" object asking for context_fit "grow".
TEST(ChatRequest, HordeProfileAddsItsHeadersAndContextFit) {
  HordeHostIs127 horde;
  FakeModelServer server;
  server.push(Reply::answer("ok"));
  Client client(fakeProfile(server));
  ASSERT_TRUE(client.profile().horde());
  ASSERT_FALSE(client.Chat(Context(), userSays("Hi"), {}, nullptr).error);
  const Request req = server.chatRequests().at(0);
  EXPECT_EQ(req.header("X-Title"), "varnix");
  EXPECT_EQ(req.header("User-Agent"), "varnix/0.12.4");
  EXPECT_EQ(req.json()["horde"], (nlohmann::json{{"context_fit", "grow"}}));
}

Message withPictures(std::string role, std::string content, std::vector<std::string> pics) {
  Message m;
  m.Role = std::move(role);
  m.Content = std::move(content);
  m.Images = std::move(pics);
  return m;
}

// One image part in the shape that the request's content arrays use.
nlohmann::json picturePart(const std::string& url) { return {{"type", "image_url"}, {"image_url", {{"url", url}}}}; }

// With five messages of one picture each, only the newest four keep their pictures. Their content
// becomes an array with the image parts first and the text last, and no "images" field remains.
// The oldest message becomes a plain string with the notice appended after a blank line.
TEST(ChatRequest, OnlyTheFourNewestPicturesTravel) {
  std::vector<Message> msgs;
  for (int i = 0; i < 5; ++i) msgs.push_back(withPictures("user", "Bild " + std::to_string(i), {"data:image/png;base64,P" + std::to_string(i)}));
  const nlohmann::json wire = nlohmann::json(withImages(msgs));
  ASSERT_EQ(wire.size(), 5u);
  EXPECT_EQ(wire[0], (nlohmann::json{{"role", "user"},
                                     {"content", "Bild 0\n\n[Ältere Bilder dieser Nachricht werden nicht mehr mitgeschickt.]"}}));
  for (int i = 1; i < 5; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(wire[i]["content"], (nlohmann::json{picturePart("data:image/png;base64,P" + n),
                                                  {{"type", "text"}, {"text", "Bild " + n}}}));
    EXPECT_FALSE(wire[i].contains("images"));
  }

  // A message with more pictures than the allowance keeps its first ones; no text part for blank text.
  const nlohmann::json crowded =
      nlohmann::json(withImages({withPictures("user", "  ", {"a", "b", "c", "d", "e", "f"})}));
  EXPECT_EQ(crowded[0]["content"],
            (nlohmann::json{picturePart("a"), picturePart("b"), picturePart("c"), picturePart("d"),
                            {{"type", "text"}, {"text", "[Ältere Bilder dieser Nachricht werden nicht mehr mitgeschickt.]"}}}));
}

// toolPics moves each tool message's pictures into a user message inserted right after it, with
// kToolPicturesText. The tool message keeps its text. Two tool messages with pictures turn four
// messages into six.
TEST(ChatRequest, ToolPicturesMoveIntoAUserMessage) {
  Message call = testing::message("assistant", "");
  call.ToolCalls.push_back(ToolCall{"c1", "function", {"screenshot", "{}"}});
  Message result = withPictures("tool", "Bildschirmfoto gemacht", {"data:image/png;base64,S"});
  result.ToolCallID = "c1";
  const Message next = testing::message("assistant", "Ich sehe es.");
  Message last = withPictures("tool", "noch eins", {"data:image/png;base64,T"});

  const std::vector<Message> moved = toolPics({call, result, next, last});
  ASSERT_EQ(moved.size(), 6u);
  EXPECT_TRUE(moved[1].Images.empty());
  EXPECT_EQ(moved[1].Content, "Bildschirmfoto gemacht");
  EXPECT_EQ(moved[2].Role, "user");
  EXPECT_EQ(moved[2].Content, kToolPicturesText);
  EXPECT_EQ(moved[2].Images, std::vector<std::string>{"data:image/png;base64,S"});
  EXPECT_EQ(moved[3].Content, "Ich sehe es.");
  EXPECT_EQ(moved[5].Role, "user");
  EXPECT_EQ(moved[5].Images, std::vector<std::string>{"data:image/png;base64,T"});

  // On the wire the tool message has plain content and the inserted message carries the picture.
  FakeModelServer server;
  server.push(Reply::answer("ok"));
  Client client(testing::fakeProfile(server));
  // On the wire, three messages become four. The tool message is a plain string with tool_call_id,
  // and the inserted message carries the picture part, then the text.
  ASSERT_FALSE(client.Chat(Context(), {call, result, next}, {}, nullptr).error);
  const nlohmann::json sent = server.chatRequests().at(0).json()["messages"];
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1], (nlohmann::json{{"role", "tool"}, {"content", "Bildschirmfoto gemacht"}, {"tool_call_id", "c1"}}));
  EXPECT_EQ(sent[2]["content"][0], picturePart("data:image/png;base64,S"));
  EXPECT_EQ(sent[2]["content"][1]["text"], kToolPicturesText);
}

}  // namespace
}  // namespace varnix
