/*
 * Tests for the first-run check and its German advice. needsSetup decides from the settings, the
 * chosen profile name and whether a server or key came from elsewhere. setupAdvice turns the
 * result of a search for local model servers, plus the user's own arguments, into ready-to-paste
 * commands. shellWord quotes a word so that a POSIX shell reads it back unchanged. The advice
 * checks look only for fragments, so the text may hold more than is shown here.
 */
#include "shell/terminal/setup_advice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

namespace varnix {
namespace {

// Three profiles cover the cases needsSetup tells apart: an account profile with an empty key, an
// account profile with a key, and a profile that is not an account. "active" names the first one.
const json kSettings = {{"profiles",
                         {{{"name", "varnix-Konto"}, {"account", true}, {"api_key", ""}},
                          {{"name", "Konto mit Schlüssel"}, {"account", true}, {"api_key", "vx-1"}},
                          {{"name", "Eigener"}, {"account", false}, {"api_key", ""}}}},
                        {"active", "varnix-Konto"}};

TEST(SetupAdvice, OnlyTheAccountWithoutKeyAndNothingElseGivenNeedsSetup) {
  // Each row holds the profile name, whether a server was given, whether a key was given, and the
  // expected result. Only the first row needs setup.
  const std::vector<std::tuple<std::string, bool, bool, bool>> cases = {
      {"varnix-Konto", false, false, true},
      {"varnix-Konto", true, false, false},  // --server or VARNIX_BASE_URL
      {"varnix-Konto", false, true, false},  // VARNIX_API_KEY
      {"Konto mit Schlüssel", false, false, false},
      {"Eigener", false, false, false},
      {"Unbekannt", false, false, false},
  };
  for (const auto& [profile, server, key, expected] : cases) {
    // The profile and both flags go into the failure message so a failing row can be told apart;
    // the bools print as 0 or 1.
    EXPECT_EQ(needsSetup(kSettings, profile, server, key), expected) << profile << server << key;
  }
  // Null settings never ask for setup, even for the account's name, which matches the row for an
  // unknown profile.
  EXPECT_FALSE(needsSetup(json(), "varnix-Konto", false, false));
}

TEST(SetupAdvice, NoServerSaysHowToGetOne) {
  // The searched ports appear in the text in the given order, joined by a comma: "8080, 11434".
  const std::string text = setupAdvice(json{{"servers", json::array()}}, {"hallo"}, {8080, 11434});
  for (const char* part : {"varnix ist noch nicht eingerichtet", "antwortet kein Modell-Server (gesucht auf den Ports 8080, 11434)",
                           "llama-server -m MODELL.gguf --port 8080", "ollama serve",
                           "varnix exec --server http://ADRESSE:PORT/v1 --model MODELL TEXT", "im Fenster"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  // A failed search reads the same.
  EXPECT_EQ(setupAdvice(json(), {"hallo"}, {8080, 11434}), text);
}

TEST(SetupAdvice, FoundServersComeWithTheCommandThatUsesThem) {
  // The second server has seven models: the first five are listed and the remaining 7 − 5 = 2 are
  // counted as "und 2 weitere". An empty kind gets no parentheses. An empty model list gets the
  // placeholder MODELL.
  const json found = {{"servers",
                       {{{"address", "http://127.0.0.1:8080/v1"}, {"kind", "llama.cpp"}, {"models", {"qwen"}}, {"context", 32768}},
                        {{"address", "http://127.0.0.1:11434/v1"},
                         {"kind", ""},
                         {"models", {"a", "b", "c", "d", "e", "f", "g"}},
                         {"context", 0}},
                        {{"address", "http://[::1]:1234/v1"}, {"kind", "LM Studio"}, {"models", json::array()}, {"context", 0}}}}};
  // An earlier --model is replaced, not doubled; the text keeps its quotes.
  const std::vector<std::string> args = {"--folder", "/tmp/p", "--model", "alt", "mach's schön"};
  // The old "--model alt" must vanish, while "--folder /tmp/p" is kept after the new --server and
  // --model. The apostrophe in the text is quoted as 'mach'\''s schön'.
  const std::string text = setupAdvice(found, args, {8080});
  for (const char* part :
       {"Auf diesem Rechner laufen 3 Modell-Server:\n",
        "  http://127.0.0.1:8080/v1 (llama.cpp), Modell: qwen\n"
        "    varnix exec --server http://127.0.0.1:8080/v1 --model qwen --folder /tmp/p 'mach'\\''s schön'\n",
        "  http://127.0.0.1:11434/v1, Modelle: a, b, c, d, e und 2 weitere\n"
        "    varnix exec --server http://127.0.0.1:11434/v1 --model a --folder /tmp/p 'mach'\\''s schön'\n",
        "  http://[::1]:1234/v1 (LM Studio), noch kein Modell geladen\n"
        "    varnix exec --server 'http://[::1]:1234/v1' --model MODELL --folder /tmp/p 'mach'\\''s schön'\n"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  EXPECT_EQ(text.find("alt"), std::string::npos) << text;
}

TEST(SetupAdvice, WordsAfterADoubleDashStayEvenWhenTheyLookLikeOptions) {
  const json found = {{"servers", {{{"address", "http://127.0.0.1:8080/v1"}, {"models", {"m"}}}}}};
  // The "--server=…" form before "--" is replaced, but "--model x" after "--" stays as plain
  // words. An empty port list is passed because servers were found.
  const std::string text = setupAdvice(found, {"--server=http://x/v1", "--", "--model", "x"}, {});
  EXPECT_NE(text.find("varnix exec --server http://127.0.0.1:8080/v1 --model m -- --model x\n"), std::string::npos) << text;
}

// What the shell makes of a quoted word is the word itself.
TEST(SetupAdvice, ShellWordsReadBackUnchanged) {
  for (const std::string word : {"plain", "zwei Wörter", "it's", "$HOME `x` \\ \"q\"", "", "a\nb", "*"}) {
    const std::string quoted = shellWord(word);
    // popen runs the command through the shell. printf '%s' adds no newline, so the output can be
    // compared byte for byte with the word.
    FILE* sh = ::popen(("printf '%s' " + quoted).c_str(), "r");
    ASSERT_NE(sh, nullptr);
    std::string out;
    char buf[256];
    // Reads until fread returns 0, so output longer than the buffer is kept whole.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, sh)) > 0;) out.append(buf, n);
    ::pclose(sh);
    EXPECT_EQ(out, word) << quoted;
  }
  // An address made only of characters the shell takes literally is expected back without quotes.
  EXPECT_EQ(shellWord("http://127.0.0.1:8080/v1"), "http://127.0.0.1:8080/v1");
}

}  // namespace
}  // namespace varnix
