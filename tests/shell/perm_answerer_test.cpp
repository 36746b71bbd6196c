/*
 * Tests the answering of permission requests during `varnix exec`. `automaticReply` decides from
 * the request kind, the allow policy and whether a terminal is present, and its result is either a
 * fixed reply or none when a person must be asked. `PermAnswerer` takes requests through `push`,
 * asks or reports through the `EventOutput`'s `say`, reads typed lines from `LineInput` and hands
 * each outcome to an answer callback. Tests wait on the callback because answers arrive on another
 * thread, and `close` must end a pending question without answering it.
 */
#include "shell/terminal/perm_answerer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace varnix {
namespace {

using testing::eventually;

using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Keeps only what is said, under a lock because say is called while the test thread reads it.
class SaidOutput final : public EventOutput {
 public:
  void write(const std::string&, const ojson&) override {}
  void say(std::string_view text) override {
    std::lock_guard lock(mu_);
    said_ += text;
  }
  void finish() override {}
  std::string said() {
    std::lock_guard lock(mu_);
    return said_;
  }

 private:
  std::mutex mu_;
  std::string said_;
};

// Records each answer as "id|how|hint" and wakes waiters; waitFor gives up after 10 seconds.
struct Answers {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> given;
  PermAnswerer::AnswerFunc func() {
    return [this](const std::string& id, const std::string& how, const std::string& hint) {
      {
        std::lock_guard lock(mu);
        given.push_back(id + "|" + how + "|" + hint);
      }
      cv.notify_all();
    };
  }
  bool waitFor(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return given.size() >= n; });
  }
};

// The read end stands in for the terminal; fd[1] is set to -1 after an early close so the
// destructor does not close it again.
struct Pipe {
  int fd[2];
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() {
    ::close(fd[0]);
    if (fd[1] >= 0) ::close(fd[1]);
  }
  void type(const std::string& text) { ASSERT_EQ(::write(fd[1], text.data(), text.size()), ssize_t(text.size())); }
};

// Payload of one request; the question kind adds one single-choice question with the single option
// "Rot".
ojson perm(const std::string& id, const std::string& kind) {
  ojson p = {{"id", id}, {"sid", "s1"}, {"kind", kind}, {"title", "Befehl ausführen"}, {"path", ""},
             {"command", "ls"}, {"host", ""}, {"old", ""}, {"new", ""}, {"noAlways", false}};
  if (kind == "question") {
    p["questions"] = {{{"text", "Welche Farbe?"}, {"options", {{{"label", "Rot"}, {"text", ""}}}}, {"multi", false}}};
  }
  return p;
}

// All yields yes and None no; Ask yields no without a terminal and nullopt, meaning a person is
// asked, with one; questions are never answered yes automatically, get no without a terminal and
// are asked at a terminal under every policy.
TEST(AutomaticReply, ByPolicyAndTerminal) {
  struct Case {
    std::string kind;
    AllowPolicy allow;
    bool terminal;
    std::optional<PermReply> reply;
  };
  const PermReply yes{"ja", ""}, no{"nein", ""};
  const std::vector<Case> cases = {
      {"write", AllowPolicy::All, false, yes},      {"write", AllowPolicy::All, true, yes},
      {"command", AllowPolicy::None, true, no},     {"command", AllowPolicy::None, false, no},
      {"write", AllowPolicy::Ask, false, no},       {"write", AllowPolicy::Ask, true, std::nullopt},
      {"question", AllowPolicy::All, false, no},    {"question", AllowPolicy::None, false, no},
      {"question", AllowPolicy::All, true, std::nullopt}, {"question", AllowPolicy::Ask, true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(automaticReply(c.kind, c.allow, c.terminal), c.reply) << c.kind << " " << c.terminal;
  }
}

TEST(PermAnswerer, AsksAtTheTerminalInTurn) {
  Pipe in;
  LineInput input(in.fd[0]);
  SaidOutput output;
  Answers answers;
  PermAnswerer answerer(AllowPolicy::Ask, true, true, output, input, answers.func());
  answerer.push(perm("p1", "command"));
  answerer.push(perm("p2", "question"));
  // "n" refuses p1 and the next line becomes the refusal hint; "1" picks the first option of p2,
  // answered as ja with a JSON array of labels. Answers come in push order.
  in.type("n\nlieber dir\n1\n");
  ASSERT_TRUE(answers.waitFor(2));
  EXPECT_EQ(answers.given, (std::vector<std::string>{"p1|nein|lieber dir", "p2|ja|[\"Rot\"]"}));
  EXPECT_NE(output.said().find("Die KI bittet um Erlaubnis: Befehl ausführen"), std::string::npos);
  EXPECT_NE(output.said().find("Welche Farbe?"), std::string::npos);
}

TEST(PermAnswerer, AnswersWithoutAskingAndSaysSo) {
  Pipe in;
  LineInput input(in.fd[0]);
  SaidOutput output;
  Answers answers;
  // Without a terminal under All, the write is allowed and reported, while the question is refused
  // with a note instead of being asked.
  PermAnswerer answerer(AllowPolicy::All, false, true, output, input, answers.func());
  answerer.push(perm("p1", "write"));
  answerer.push(perm("p2", "question"));
  ASSERT_TRUE(answers.waitFor(2));
  EXPECT_EQ(answers.given, (std::vector<std::string>{"p1|ja|", "p2|nein|"}));
  EXPECT_EQ(output.said(),
            "Erlaubt: Befehl ausführen\nRückfrage der KI ohne Terminal übersprungen – sie entscheidet selbst.\n");
}

// The refusal line ends with each redirect, shown as the path given and where the change would
// land.
TEST(PermAnswerer, ARefusalWithoutTerminalNamesWhereTheChangeWouldLand) {
  Pipe in;
  LineInput input(in.fd[0]);
  SaidOutput output;
  Answers answers;
  PermAnswerer answerer(AllowPolicy::Ask, false, true, output, input, answers.func());
  ojson write = perm("p1", "write");
  write["title"] = "Datei überschreiben: g/config (1 Zeilen)";
  write["redirects"] = {{{"path", "g/config"}, {"landed", ".git/config"}}};
  answerer.push(write);
  ASSERT_TRUE(answers.waitFor(1));
  EXPECT_EQ(output.said(),
            "Abgelehnt, weil niemand am Terminal gefragt werden kann (siehe --allow): Datei überschreiben: g/config "
            "(1 Zeilen) (Verknüpfung: g/config → .git/config)\n");
}

// close must return within 5 seconds while a prompt waits for input, and nothing is answered; a
// later push and typed "j" stay unanswered, checked after 50 ms.
TEST(PermAnswerer, CloseEndsAWaitingQuestionWithoutAnswer) {
  Pipe in;
  LineInput input(in.fd[0]);
  SaidOutput output;
  Answers answers;
  PermAnswerer answerer(AllowPolicy::Ask, true, false, output, input, answers.func());
  answerer.push(perm("p1", "write"));
  ASSERT_TRUE(eventually([&] { return output.said().find("Erlauben?") != std::string::npos; }, 5s)) << output.said();
  const auto start = std::chrono::steady_clock::now();
  answerer.close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(answers.given.empty());
  answerer.push(perm("p2", "write"));
  in.type("j\n");
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(answers.given.empty());
}

// The carriage return before the newline is dropped, the last line without a break is still
// returned once the write end is closed, and then nullopt marks the end of input.
TEST(LineInput, SplitsLinesAndKeepsALastOneWithoutBreak) {
  Pipe in;
  LineInput input(in.fd[0]);
  in.type("eins\r\nzwei\ndrei");
  ::close(in.fd[1]);
  in.fd[1] = -1;
  EXPECT_EQ(input.readLine(), "eins");
  EXPECT_EQ(input.readLine(), "zwei");
  EXPECT_EQ(input.readLine(), "drei");
  EXPECT_EQ(input.readLine(), std::nullopt);
}

}  // namespace
}  // namespace varnix
