/*
 * Builds the Markdown from viewItems, so it follows the window's view of the history. Only "text",
 * "user" and "tool" items are written; "thought" and "auto" items fall through every branch and
 * are skipped. The heading words and the tool outcome words come from one of the two word sets,
 * chosen by `english`.
 */
#include "store/session_transcript.h"

#include "store/session_view.h"

namespace varnix {

namespace {

struct words {
  std::string_view project, ai, user, done, error;
};

constexpr words kGerman{"Projekt", "KI", "Nutzer", "fertig", "Fehler"};
constexpr words kEnglish{"Project", "AI", "User", "done", "error"};

void section(std::string& out, std::string_view who, const std::string& text) {
  out.append("\n## ").append(who).append("\n\n").append(text).append("\n");
}

}  // namespace

std::string transcript(const Session& session, const std::vector<Message>& messages, bool english) {
  const words& w = english ? kEnglish : kGerman;
  std::string out = "# " + session.Title + "\n";
  // A chat session gets no project line, only its title.
  if (!session.Chat) out.append("\n").append(w.project).append(": ").append(session.Folder).append("\n");
  for (const ViewItem& item : viewItems(messages)) {
    if (item.Type == "text") {
      section(out, w.ai, item.Text);
    } else if (item.Type == "user") {
      section(out, w.user, item.Text);
    } else if (item.Type == "tool") {
      out.append("\n- **").append(item.Label).append("** `").append(item.Summary).append("` (");
      // The tool line ends with the error word when the call's result was marked failed, else the
      // done word.
      out.append(item.Failed ? w.error : w.done).append(")\n");
    }
  }
  return out;
}

}  // namespace varnix
