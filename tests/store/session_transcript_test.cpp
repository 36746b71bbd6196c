/*
 * Checks that transcript turns a session and its history into Markdown: a title heading, sections
 * for user and assistant text, and a bullet for each tool call with its status. The third argument
 * switches headings and statuses between German and English. Both tests share one conversation.
 */
#include "store/session_transcript.h"

#include <gtest/gtest.h>

#include "support/messages.h"

namespace varnix {
namespace {

using namespace varnix::testing;

// Call 1's result succeeds and call 2's is marked Failed, so both statuses show. The thought and
// the hint are in the history but appear in neither transcript.
std::vector<Message> conversation() {
  Message reply = callsMsg({call("1", "write_file", R"({"path":"index.html"})"), call("2", "run_command", R"({"command":"ls"})")},
                          "Ich lege sie an.");
  reply.Thought = "Geheimer Gedanke";
  reply.ThoughtSec = 2;
  Message failed = toolMsg("2", "FEHLER: geht nicht");
  failed.Failed = true;
  return {
      msg("user", "Bau eine Seite"),
      reply,
      toolMsg("1", "geschrieben"),
      failed,
      hintMsg("weiter"),
      msg("assistant", "Fertig."),
  };
}

TEST(TranscriptTest, CodingAreaInGerman) {
  Session s;
  s.Title = "Webseite";
  s.Folder = "/home/ich/seite";
  // Bullets use the tool's label and a summary taken from its arguments: the path for the write
  // and the command for the run.
  EXPECT_EQ(transcript(s, conversation(), false),
            "# Webseite\n"
            "\nProjekt: /home/ich/seite\n"
            "\n## Nutzer\n\nBau eine Seite\n"
            "\n## KI\n\nIch lege sie an.\n"
            "\n- **Schreiben** `index.html` (fertig)\n"
            "\n- **Befehl** `ls` (Fehler)\n"
            "\n## KI\n\nFertig.\n");
}

TEST(TranscriptTest, ChatAreaInEnglish) {
  Session s;
  s.Title = "Plaudern";
  s.Chat = true;
  // Only headings and statuses change language; the tool labels stay German.
  EXPECT_EQ(transcript(s, conversation(), true),
            "# Plaudern\n"
            "\n## User\n\nBau eine Seite\n"
            "\n## AI\n\nIch lege sie an.\n"
            "\n- **Schreiben** `index.html` (done)\n"
            "\n- **Befehl** `ls` (error)\n"
            "\n## AI\n\nFertig.\n");
}

}  // namespace
}  // namespace varnix
