/*
 * Turns the model's JSON for asking the user into Question and Option values. It trims them into a
 * short list fit to show, and it turns the user's answers back into text for the model. Parsing
 * runs from questionsFromJson through questionFromJson to optionFromJson. Absent or null fields
 * give empty defaults, while a wrong type fails with a German message naming the field. answerText
 * matches answers to the list from cleanQuestions by position, so it needs that same cleaned list.
 */
#include "tools/question.h"

#include <set>

#include "base/trim.h"
#include "base/utf8.h"

namespace varnix {

namespace {

// cleanQuestions drops options whose label, in lower case, is one of these.
const std::set<std::string>& freeAnswerLabels() {
  static const std::set<std::string> labels = {"andere",          "anderes", "sonstiges",    "eigene antwort",
                                               "other",           "something else", "own answer"};
  return labels;
}

// An absent or null member gives an empty string rather than an error.
Result<std::string> stringMember(const json& j, const char* key) {
  const json* m = findMember(j, key);
  if (m == nullptr || m->is_null()) return std::string();
  if (!m->is_string()) return fail(std::string("Feld \"") + key + "\" muss ein Text sein");
  return m->get<std::string>();
}

// All four fields are read before any is used, so a wrong type in any of them fails. The label
// falls back to "name" and the text to "description" or "text". With no label at all the text
// takes its place: {"text":"Ja"} gives Label "Ja" and empty Text.
Result<Option> optionFromObject(const json& j) {
  auto label = stringMember(j, "label");
  auto name = stringMember(j, "name");
  auto text = stringMember(j, "text");
  auto description = stringMember(j, "description");
  for (const auto* r : {&label, &name, &text, &description}) {
    if (!*r) return fail(r->error());
  }
  Option o;
  o.Label = label->empty() ? *name : *label;
  o.Text = description->empty() ? *text : *description;
  if (o.Label.empty()) std::swap(o.Label, o.Text);
  return o;
}

// Keeps the first line of the trimmed text, with `limit` applied by firstLine.
std::string clip(const std::string& s, size_t limit) { return firstLine(trimSpace(s), limit); }

}  // namespace

// A string not starting with "{" is a plain label, so "Ja" becomes {Ja, ""}. A string that does
// start with "{" must parse as a JSON object, and leading spaces make it a plain label.
Result<Option> optionFromJson(const json& j) {
  if (j.is_string()) {
    const std::string s = j.get<std::string>();
    if (!s.starts_with("{")) return Option{s, ""};
    auto inner = parseJson(s);
    if (!inner || !inner->is_object()) return fail("Antwortvorschlag ist kein gültiges JSON-Objekt");
    return optionFromObject(*inner);
  }
  if (j.is_object()) return optionFromObject(j);
  return fail("Antwortvorschlag muss Text oder Objekt sein");
}

// A missing text gives an empty question text, which cleanQuestions later drops. The first bad
// option fails the whole question.
Result<Question> questionFromJson(const json& j) {
  if (!j.is_object()) return fail("Frage ist kein JSON-Objekt");
  Question q;
  auto text = stringMember(j, "text");
  if (!text) return fail(text.error());
  q.Text = *text;
  if (const json* options = findMember(j, "options"); options != nullptr && !options->is_null()) {
    if (!options->is_array()) return fail("Feld \"options\" muss eine Liste sein");
    for (const json& entry : *options) {
      auto option = optionFromJson(entry);
      if (!option) return fail(option.error());
      q.Options.push_back(std::move(*option));
    }
  }
  if (const json* multi = findMember(j, "multi"); multi != nullptr && !multi->is_null()) {
    if (!multi->is_boolean()) return fail("Feld \"multi\" muss true oder false sein");
    q.Multi = multi->get<bool>();
  }
  return q;
}

// A null list is an empty list, not an error.
Result<std::vector<Question>> questionsFromJson(const json& list) {
  std::vector<Question> out;
  if (list.is_null()) return out;
  if (!list.is_array()) return fail("Feld \"questions\" muss eine Liste sein");
  for (const json& entry : list) {
    auto q = questionFromJson(entry);
    if (!q) return fail(q.error());
    out.push_back(std::move(*q));
  }
  return out;
}

// All three keys are always written, in this order, with "options" as an array even when empty.
nlohmann::ordered_json toJson(const Question& q) {
  nlohmann::ordered_json j;
  j["text"] = q.Text;
  j["options"] = nlohmann::ordered_json::array();
  for (const Option& o : q.Options) j["options"].push_back({{"label", o.Label}, {"text", o.Text}});
  j["multi"] = q.Multi;
  return j;
}

// Stops once 4 questions are kept; questions with empty text are skipped and do not count. Within
// a question, options past the sixth are skipped, as are those with empty labels, free-answer
// labels or a lower-case label already seen.
std::vector<Question> cleanQuestions(const std::vector<Question>& questions) {
  std::vector<Question> out;
  for (const Question& q : questions) {
    if (out.size() >= 4) break;
    Question clean;
    clean.Text = clip(q.Text, 300);
    if (clean.Text.empty()) continue;
    clean.Multi = q.Multi;
    std::set<std::string> seen;
    for (const Option& o : q.Options) {
      Option option{clip(o.Label, 120), clip(o.Text, 200)};
      if (option.Label.empty() || clean.Options.size() >= 6) continue;
      const std::string lower = toLower(option.Label);
      if (freeAnswerLabels().contains(lower) || !seen.insert(lower).second) continue;
      clean.Options.push_back(std::move(option));
    }
    out.push_back(std::move(clean));
  }
  return out;
}

// Any hint that is not a JSON array of strings yields the "skipped" text. The answers pair with
// the questions by index and are cut to 4000 by cutEnd. Missing or blank answers are marked as
// left open, and if none was given at all the result is also the "skipped" text.
std::string answerText(const std::vector<Question>& cleaned, bool refused, const std::string& hint) {
  static const std::string skipped =
      "Der Nutzer hat die Fragen übersprungen. Entscheide selbst sinnvoll, fang an und sag am Ende in einem Satz, "
      "was du angenommen hast.";
  if (refused) return skipped;
  auto parsed = parseJson(hint);
  if (!parsed || !parsed->is_array()) return skipped;
  for (const json& entry : *parsed) {
    if (!entry.is_string()) return skipped;
  }
  std::string out = "Antworten des Nutzers:";
  bool any = false;
  for (size_t i = 0; i < cleaned.size(); ++i) {
    std::string answer;
    if (i < parsed->size()) answer = trimSpace(cutEnd((*parsed)[i].get<std::string>(), 4000));
    if (answer.empty()) {
      answer = "(offen gelassen, entscheide selbst)";
    } else {
      any = true;
    }
    out += "\n- " + cleaned[i].Text + "\n  " + answer;
  }
  return any ? out : skipped;
}

}  // namespace varnix
