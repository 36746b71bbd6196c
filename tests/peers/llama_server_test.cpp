// The model client against a real OpenAI-compatible server: llama.cpp's
// llama-server with a tiny test model (tests/peers/llama-server/setup.sh builds
// both). Its text is gibberish; the protocol is the real one. The server is
// started here on a free port from VARNIX_LLAMA_SERVER (the program) and
// VARNIX_LLAMA_MODEL (the model file).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <cstdlib>
#include <fcntl.h>
#include <thread>

#include "base/json.h"
#include "base/trim.h"
#include "model/client.h"
#include "model/errors.h"
#include "model/fix_args.h"
#include "model/written_calls/hold_filter.h"
#include "model/written_calls/text_calls.h"
#include "support/temp_dir.h"

namespace varnix {
namespace {

using namespace std::chrono_literals;

constexpr int kContext = 2048;

int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A llama-server on a free loopback port, stopped with the object.
class PeerServer {
 public:
  PeerServer(const char* program, const char* model, bool jinja) {
    logDir_ = std::make_unique<testing::TempDir>();
    port_ = freePort();
    const std::string portText = std::to_string(port_);
    const std::string ctxText = std::to_string(kContext);
    const std::string threads = std::to_string(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 4));
    const std::string log = (*logDir_ / "server.log").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      // The server must not outlive this test program, whatever ends it.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execl(program, program, "-m", model, "--host", "127.0.0.1", "--port", portText.c_str(), "-c", ctxText.c_str(),
              "-np", "1", "-t", threads.c_str(), "-n", "512", "--alias", "tiny-qwen3", "--no-webui",
              jinja ? "--jinja" : "--no-jinja", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    HttpClient http;
    HttpRequest health;
    health.url = base() + "/health";
    for (int i = 0; i < 600; ++i) {
      auto res = http.send(Context().withTimeout(1s), health);
      if (res && res->status() == 200) return;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
    error_ = "llama-server did not come up:\n" + testing::readFile(log);
  }

  ~PeerServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  const std::string& error() const { return error_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<testing::TempDir> logDir_;
  std::string error_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The peer's paths from VARNIX_LLAMA_SERVER and VARNIX_LLAMA_MODEL, or why they are missing.
std::string peerSkipReason() {
  const char* program = std::getenv("VARNIX_LLAMA_SERVER");
  const char* model = std::getenv("VARNIX_LLAMA_MODEL");
  if (program == nullptr || model == nullptr || *program == '\0' || *model == '\0') {
    return "VARNIX_LLAMA_SERVER and VARNIX_LLAMA_MODEL are not set; run tests/peers/llama-server/setup.sh and set them "
           "to the paths it prints (server=..., model=...)";
  }
  return "";
}

class LlamaServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    skipReason_ = peerSkipReason();
    if (!skipReason_.empty()) return;
    server_ = new PeerServer(std::getenv("VARNIX_LLAMA_SERVER"), std::getenv("VARNIX_LLAMA_MODEL"), true);
    startError_ = server_->error();
  }

  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    ASSERT_TRUE(startError_.empty()) << startError_;
  }

  static std::string base() { return server_->base(); }

  static Profile profile() {
    Profile p;
    p.Name = "llama";
    p.BaseURL = base() + "/v1";
    p.Model = "tiny-qwen3";
    p.MaxTokens = 300;
    p.ContextTokens = kContext;
    return p;
  }

  static inline std::string skipReason_;
  static inline std::string startError_;
  static inline PeerServer* server_ = nullptr;
};

ToolDef readFileDef() {
  ToolDef d;
  d.Function.Name = "read_file";
  d.Function.Description = "Liest eine Datei im Projekt.";
  d.Function.Parameters = {{"type", "object"},
                           {"properties", {{"path", {{"type", "string"}, {"description", "Pfad der Datei"}}}}},
                           {"required", {"path"}}};
  return d;
}

std::vector<Message> ask(const std::string& text) {
  Message sys;
  sys.Role = "system";
  sys.Content = "Du bist ein Programmier-Assistent.";
  Message user;
  user.Role = "user";
  user.Content = text;
  return {sys, user};
}

// The replies of the test model are random: about every second one thinks and
// then calls a tool. Every reply must arrive whole; one with both must come.
TEST_F(LlamaServer, StreamedReplyWithReasoningAndToolCallArrivesWhole) {
  Profile p = profile();
  p.Think = "medium";
  Client client(p);
  bool seen = false;
  for (int attempt = 0; attempt < 16 && !seen; ++attempt) {
    SCOPED_TRACE(attempt);
    std::string text, thought;
    std::vector<std::pair<std::string, std::string>> toolPieces;
    Live live;
    live.Text = [&](std::string_view s) { text += s; };
    live.Thought = [&](std::string_view s) { thought += s; };
    live.Tool = [&](std::string_view name, std::string_view args) { toolPieces.emplace_back(name, args); };
    const ChatReply r =
        client.ChatLive(Context(), ask("Lies die Datei main.go und erkläre sie. (" + std::to_string(attempt) + ")"),
                        {readFileDef()}, live);
    ASSERT_FALSE(r.error) << r.error->text();
    // The server accepts the reasoning keys.
    EXPECT_FALSE(client.plain());
    EXPECT_EQ(r.message.Content, text);
    EXPECT_EQ(r.message.Thought, thought);
    EXPECT_GT(r.stats.PromptTokens, 0);
    EXPECT_GT(r.stats.CompletionTokens, 0);
    EXPECT_GT(r.stats.TokensPerSec, 0);
    ASSERT_FALSE(r.finish.empty());
    for (const ToolCall& call : r.message.ToolCalls) {
      EXPECT_EQ(call.Function.Name, "read_file");
      EXPECT_FALSE(call.ID.empty());
      // The callback saw the call complete.
      const std::pair<std::string, std::string> whole(call.Function.Name, call.Function.Arguments);
      EXPECT_NE(std::find(toolPieces.begin(), toolPieces.end(), whole), toolPieces.end());
      auto args = parseJson(call.Function.Arguments);
      ASSERT_TRUE(args) << call.Function.Arguments;
      EXPECT_TRUE(args->is_object()) << call.Function.Arguments;
    }
    if (!r.message.Thought.empty() && !r.message.ToolCalls.empty()) {
      EXPECT_EQ(r.finish, "tool_calls");
      seen = true;
    }
  }
  EXPECT_TRUE(seen) << "no reply with reasoning and a tool call in 16 attempts";
}

// The keys of a call's arguments once fixed for the tool, or why they are not fine.
std::set<std::string> fixedKeys(const ToolCall& call) {
  FixedArgs fixed = fixArgsFor(readFileDef(), call.Function.Arguments);
  EXPECT_FALSE(fixed.Failure) << call.Function.Arguments;
  auto args = parseJson(fixed.Arguments);
  std::set<std::string> keys;
  if (!args || !args->is_object()) {
    ADD_FAILURE() << fixed.Arguments;
    return keys;
  }
  for (const auto& [key, value] : args->items()) {
    EXPECT_TRUE(value.is_string()) << fixed.Arguments;
    keys.insert(key);
  }
  return keys;
}

// The tiny model writes a valid call only under a grammar. With --jinja the
// server makes one from the tools and moves the call into the protocol's
// field; without it the server refuses tools, so the request carries a
// grammar for forms models write as text instead, and the reply's text goes
// through the hold filter and the text-call reader. Both paths must end in
// the same kind of call record.
TEST_F(LlamaServer, WrittenAndProtocolCallsMeet) {
  Client client(profile());
  std::vector<ToolCall> protocol;
  for (int attempt = 0; attempt < 16 && protocol.empty(); ++attempt) {
    const ChatReply r =
        client.Chat(Context(), ask("Lies die Datei main.go. (" + std::to_string(attempt) + ")"), {readFileDef()}, nullptr);
    ASSERT_FALSE(r.error) << r.error->text();
    // What the server took out of the text is not found there a second time.
    EXPECT_TRUE(textCalls(r.message.Content).Calls.empty()) << r.message.Content;
    protocol = r.message.ToolCalls;
  }
  ASSERT_FALSE(protocol.empty()) << "no protocol call in 16 attempts";

  PeerServer plain(std::getenv("VARNIX_LLAMA_SERVER"), std::getenv("VARNIX_LLAMA_MODEL"), false);
  ASSERT_TRUE(plain.error().empty()) << plain.error();
  const std::string grammar =
      R"(root ::= ("Ich lese die Datei." | "Gleich." | "") "\n" call
call ::= hermes | bare | python | mistral
hermes ::= "<tool_call>\n{\"name\": \"read_file\", \"arguments\": {\"path\": \"" path "\"}}\n</tool_call>"
bare ::= "{\"name\": \"read_file\", \"parameters\": {\"path\": \"" path "\"}}"
python ::= "[read_file(path=\"" path "\")]"
mistral ::= "[TOOL_CALLS]read_file[ARGS]{\"path\": \"" path "\"}"
path ::= "main.go" | "src/util.go" | "docs/a.md")";
  // Few and short choices: sampling under a grammar checks the whole vocabulary
  // at every token, which is slow.
  HttpClient http;
  for (int seed = 0; seed < 4; ++seed) {
    SCOPED_TRACE(seed);
    json body = {{"model", "tiny-qwen3"},
                 {"messages", {{{"role", "user"}, {"content", "Lies die Datei main.go."}}}},
                 {"max_tokens", 80},
                 {"seed", seed},
                 {"grammar", grammar}};
    HttpRequest req;
    req.method = "POST";
    req.url = plain.base() + "/v1/chat/completions";
    req.setHeader("Content-Type", "application/json");
    req.body = body.dump();
    auto res = http.send(Context().withTimeout(60s), req);
    ASSERT_TRUE(res) << res.error().text();
    auto text = res->readUpTo(1 << 20);
    ASSERT_TRUE(text) << text.error().text();
    ASSERT_EQ(res->status(), 200) << *text;
    auto reply = parseJson(*text);
    ASSERT_TRUE(reply) << *text;
    const std::string content = (*reply)["choices"][0]["message"]["content"].get<std::string>();

    std::string shown;
    holdFilter hold([&shown](std::string_view piece) { shown += piece; });
    for (char c : content) hold.add(std::string_view(&c, 1));
    const TextCalls written = textCalls(content);
    ASSERT_EQ(written.Calls.size(), 1u) << content;
    EXPECT_EQ(std::string(trimSpace(shown)), written.Text) << content;

    const ToolCall& a = protocol.front();
    const ToolCall& b = written.Calls.front();
    EXPECT_EQ(b.Function.Name, a.Function.Name) << content;
    EXPECT_EQ(b.Type, "function");
    EXPECT_EQ(fixedKeys(b), fixedKeys(a)) << content << " / " << a.Function.Arguments;
  }
}

TEST_F(LlamaServer, ServerContextAndModelsAreRead) {
  Client client(profile());
  EXPECT_EQ(client.ServerContext(Context()), (ServerFacts{kContext, false}));
  auto models = client.Models(Context());
  ASSERT_TRUE(models) << models.error().text();
  EXPECT_NE(std::find(models->begin(), models->end(), "tiny-qwen3"), models->end());
}

TEST_F(LlamaServer, OverLongPromptIsContextFull) {
  std::string words;
  for (int i = 0; i < 3 * kContext; ++i) words += "wort" + std::to_string(i) + " ";
  Profile p = profile();
  p.Think = "low";
  Client client(p);
  const ChatReply r = client.Chat(Context(), ask(words), {}, nullptr);
  ASSERT_TRUE(r.error);
  const ApiError* api = apiErrorOf(*r.error);
  ASSERT_NE(api, nullptr) << r.error->text();
  EXPECT_EQ(api->Status, 400);
  EXPECT_TRUE(contextFull(*r.error)) << api->Body;
  EXPECT_FALSE(retryable(*r.error));
  // A full context is no refusal of the reasoning keys.
  EXPECT_FALSE(client.plain());
}

}  // namespace
}  // namespace varnix
