/*
 * Asks the person at the terminal for permission decisions and for answers to the model's
 * questions, with all text going out through a Dialogue's say and all lines coming in through its
 * read. askPermission builds its choice list from the request's kind and noAlways flag, shows the
 * description once, then repeats a short prompt until it gets a known word or the input ends.
 * askQuestions shows each question with numbered options, reads one reply per question as option
 * numbers or free text, and packs all replies into one JSON array. Ended input is read as a
 * refusal, or as questions left open.
 */
#include "shell/terminal/terminal_prompt.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "base/trim.h"
#include "base/utf8.h"
#include "shell/terminal/json_field.h"

namespace varnix {

namespace {

// What "immer" allows, in the words of the window's buttons.
std::string alwaysMeaning(const std::string& kind, const std::string& host) {
  if (kind == "command") return "alle Befehle erlauben";
  if (kind == "page") return "Seiten immer prüfen";
  if (kind == "plugin") return "dieses Plugin immer";
  if (kind == "web") return (host.empty() ? std::string("diese Seite") : host) + " immer erlauben";
  if (kind == "search") return "Websuche immer erlauben";
  return "alle Änderungen erlauben";
}

// The label shown before the request's "command" field in describe; kinds not listed get
// "Details".
std::string commandLabel(const std::string& kind) {
  if (kind == "command" || kind == "plugin") return "Befehl";
  if (kind == "web" || kind == "page") return "Adresse";
  if (kind == "search") return "Suche";
  if (kind == "commit") return "Nachricht";
  return "Details";
}

// Puts four spaces after every newline, so later lines of a multi-line command stay under the
// label: "a\nb" becomes "a\n    b".
std::string indented(std::string_view text) {
  std::string out;
  for (char c : cutEnd(text, 2000)) {
    out += c;
    if (c == '\n') out += "    ";
  }
  return out;
}

// Each line after the title appears only when its field is non-empty, and every line ends in a
// newline, so askPermission can append the choices directly.
std::string describe(const nlohmann::ordered_json& request) {
  const std::string kind = stringField(request, "kind");
  std::string text = "Die KI bittet um Erlaubnis: " + stringField(request, "title") + "\n";
  if (const std::string path = stringField(request, "path"); !path.empty()) text += "  Datei: " + path + "\n";
  if (const std::string redirects = redirectsText(request); !redirects.empty()) {
    text += "  Verknüpfung: " + redirects + "\n";
  }
  if (const std::string command = stringField(request, "command"); !command.empty()) {
    text += "  " + commandLabel(kind) + ": " + indented(command) + "\n";
  }
  if (const std::string host = stringField(request, "host"); !host.empty()) text += "  Seite: " + host + "\n";
  return text;
}

std::string lowerTrimmed(std::string_view s) { return toLower(trimSpace(s)); }

// The chosen option numbers (1-based), or nothing when the line is not a list of numbers.
std::optional<std::vector<size_t>> numbers(std::string_view line) {
  std::vector<size_t> out;
  size_t i = 0;
  // Any run of commas, spaces and tabs separates numbers, so "1,3", "1 3" and " 1,, 3 " all give
  // [1, 3].
  while (i < line.size()) {
    if (line[i] == ',' || line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    size_t value = 0;
    auto [end, ec] = std::from_chars(line.data() + i, line.data() + line.size(), value);
    // A number must end at a separator or at the line's end, so "2b", "-1", "ja" or a value too
    // large for size_t turn the whole line into free text.
    if (ec != std::errc() || (end != line.data() + line.size() && *end != ',' && *end != ' ' && *end != '\t')) {
      return std::nullopt;
    }
    // A repeated number counts once, in first-seen order: "3,1,3" gives [3, 1].
    if (std::find(out.begin(), out.end(), value) == out.end()) out.push_back(value);
    i = static_cast<size_t>(end - line.data());
  }
  // A line that is empty or holds only separators is not a list either.
  if (out.empty()) return std::nullopt;
  return out;
}

void showQuestion(const Question& q, size_t index, size_t count, const Dialogue& dialogue) {
  // index is 0-based, hence the + 1; a single question gets no "Frage 1 von 1" prefix.
  std::string text = count > 1 ? "Frage " + std::to_string(index + 1) + " von " + std::to_string(count) + ": " : "";
  text += q.Text + (q.Multi ? " (mehrere möglich)" : "") + "\n";
  for (size_t i = 0; i < q.Options.size(); ++i) {
    const Option& o = q.Options[i];
    text += "  " + std::to_string(i + 1) + ") " + o.Label + (o.Text.empty() ? "" : " – " + o.Text) + "\n";
  }
  dialogue.say(text);
}

std::string inputHint(const Question& q) {
  if (q.Options.empty()) return "Deine Antwort (Enter lässt die Frage offen): ";
  if (q.Multi) return "Nummern wie 1,3 oder eigene Antwort (Enter lässt die Frage offen): ";
  return "Nummer oder eigene Antwort (Enter lässt die Frage offen): ";
}

// One question's answer: chosen labels joined by ", ", the own text, or "".
// Nothing when the input ended.
std::optional<std::string> answerOne(const Question& q, const Dialogue& dialogue) {
  for (;;) {
    dialogue.say(inputHint(q));
    auto line = dialogue.read();
    if (!line) return std::nullopt;
    const std::string typed(trimSpace(*line));
    // Without options no number parsing happens, so "2" is kept as the answer text.
    auto chosen = q.Options.empty() ? std::nullopt : numbers(typed);
    // This also returns an empty line, which counts as the question left open.
    if (!chosen) return typed;
    // For a single choice, "1,2" is refused and the question is asked again.
    if (!q.Multi && chosen->size() > 1) {
      dialogue.say("Hier geht nur eine Antwort.\n");
      continue;
    }
    std::string labels;
    bool valid = true;
    for (size_t n : *chosen) {
      // One bad number refuses the whole reply: with three options, "2,5" reports 5 and asks
      // again.
      if (n < 1 || n > q.Options.size()) {
        dialogue.say("Eine Antwort " + std::to_string(n) + " gibt es nicht.\n");
        valid = false;
        break;
      }
      labels += (labels.empty() ? "" : ", ") + q.Options[n - 1].Label;
    }
    if (valid) return labels;
  }
}

}  // namespace

std::string redirectsText(const nlohmann::ordered_json& request) {
  std::string out;
  auto it = request.find("redirects");
  if (it == request.end() || !it->is_array()) return out;
  for (const auto& to : *it) {
    if (!to.is_object()) continue;
    if (!out.empty()) out += ", ";
    out += stringField(to, "path") + " → " + stringField(to, "landed");
  }
  return out;
}

PermReply askPermission(const nlohmann::ordered_json& request, const Dialogue& dialogue) {
  const std::string kind = stringField(request, "kind");
  const bool noAlways = flagField(request, "noAlways");
  std::string choices = "j = erlauben";
  std::string words = "j, n";
  if (!noAlways && kind == "command") {
    choices += ", gleich = genau diesen Befehl immer";
    words += ", gleich";
  }
  if (!noAlways) {
    choices += ", immer = " + alwaysMeaning(kind, stringField(request, "host"));
    words += ", immer";
  }
  choices += ", n = ablehnen";
  dialogue.say(describe(request) + "  " + choices + "\n");
  for (;;) {
    dialogue.say("Erlauben? [" + words + "] ");
    auto line = dialogue.read();
    // Input that ends counts as a plain refusal with no hint.
    if (!line) return {"nein", ""};
    // Case and surrounding spaces are ignored, so " JA " is accepted.
    const std::string word = lowerTrimmed(*line);
    if (word == "j" || word == "ja") return {"ja", ""};
    // With noAlways set, "immer" and "gleich" fall through to the retry message, matching the
    // words shown.
    if (!noAlways && word == "immer") return {"immer", ""};
    if (!noAlways && kind == "command" && word == "gleich") return {"gleich", ""};
    if (word == "n" || word == "nein") {
      dialogue.say("Was soll die KI stattdessen tun? (Enter: nur ablehnen) ");
      // If the input ends here, the refusal still goes out, only with an empty hint.
      auto hint = dialogue.read();
      return {"nein", hint ? std::string(trimSpace(*hint)) : ""};
    }
    dialogue.say("Bitte " + words + " eingeben.\n");
  }
}

PermReply askQuestions(const std::vector<Question>& questions, const Dialogue& dialogue) {
  dialogue.say(questions.size() > 1 ? "Die KI hat " + std::to_string(questions.size()) + " Rückfragen:\n"
                                    : std::string("Die KI hat eine Rückfrage:\n"));
  auto answers = nlohmann::ordered_json::array();
  bool any = false;
  for (size_t i = 0; i < questions.size(); ++i) {
    showQuestion(questions[i], i, questions.size(), dialogue);
    auto answer = answerOne(questions[i], dialogue);
    // Ended input stops asking; the questions not yet asked are padded with empty answers below.
    if (!answer) break;
    any = any || !answer->empty();
    answers.push_back(*answer);
  }
  // Also true for an empty question list, so the model is told to decide for itself.
  if (!any) {
    dialogue.say("Keine Antwort – die KI entscheidet selbst.\n");
    return {"nein", ""};
  }
  while (answers.size() < questions.size()) answers.push_back("");
  // One entry per question, in order: three questions answered "A", then "", then end of input
  // give ["A","",""]. Written compact, non-ASCII unescaped, invalid UTF-8 replaced instead of
  // throwing.
  return {"ja", answers.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

}  // namespace varnix
