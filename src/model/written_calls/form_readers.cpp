/*
 * Reads one written tool call form at a given position of a reply and returns its calls together
 * with the position just past it. readForm tries the token forms first. It uses the weaker forms
 * (bare JSON, Python-style lists, code fences, functools lists, Action lines, channel messages)
 * only where callHead reports a definite call start for the given line place, and picks the reader
 * by the first character. Each reader returns nothing when its form is not there, so readForm can
 * fall back from one reader to the next. Call objects, brackets and Python-style calls are all
 * parsed with the shared scan helpers.
 */
#include "model/written_calls/form_readers.h"

#include "base/json.h"
#include "base/trim.h"
#include "model/written_calls/form_scan.h"
#include "model/written_calls/token_forms.h"

namespace varnix {

namespace {

using namespace scan;

// JSON call objects, one after the other, or a JSON list of them.
std::optional<FormRead> bareJson(std::string_view s, size_t i) {
  // Reads JSON values one after another, separated by white space, and stops at the first one that
  // does not decode or holds no call, keeping the calls already read. For example, `{"name":"a"}
  // {"name":"b"} ok` gives two calls, with end just past the second "}".
  FormRead r;
  while (i < s.size() && (s[i] == '{' || s[i] == '[')) {
    // With no stops and no mending, a value the text ends inside has no value, so it ends the loop
    // instead of being guessed.
    Value v = bracketed(s, i, {}, false);
    if (!v.value) break;
    auto calls = callsOf(*v.value);
    if (!calls) break;
    for (auto& c : *calls) r.calls.push_back(std::move(c));
    r.end = v.end;
    i = skipSpace(s, v.end);
  }
  // Returns nothing when no call was read, so that readForm's "[" case can try the Python-style
  // list next.
  if (r.calls.empty()) return std::nullopt;
  return r;
}

// [read_file(path="a.txt"), …]
std::optional<FormRead> pythonList(std::string_view s, size_t i) {
  auto calls = pythonCalls(s, i);
  if (!calls) return std::nullopt;
  FormRead r;
  r.calls = std::move(*calls);
  // pythonCalls has already moved `i` past the list, so `i` is the end of the form.
  r.end = i;
  return r;
}

// ```json / ```tool_call / ```tool_code fences holding JSON or Python-style calls.
std::optional<FormRead> fences(std::string_view s, size_t i) {
  FormRead r;
  // Each pass reads one fenced block. take moves `i` past the backticks, and the rest of that line
  // (such as "json") is skipped by starting the body at the line break.
  while (take(s, i, "```")) {
    size_t eol = s.find('\n', i);
    if (eol == std::string_view::npos) break;
    // The closing fence must open a line. The "+ 4" below steps over that line break and the three
    // backticks.
    size_t close = s.find("\n```", eol);
    if (close == std::string_view::npos) break;
    // The body is cut at the closing fence so that callsAt cannot run into it.
    std::string_view body = s.substr(0, close);
    size_t j = skipSpace(body, eol);
    bool any = false;
    while (j < body.size()) {
      std::string cutName;
      auto calls = callsAt(body, j, {}, cutName);
      // A block holding anything other than calls rejects the whole form, including the calls that
      // earlier blocks produced.
      if (!calls) return std::nullopt;
      for (auto& c : *calls) r.calls.push_back(std::move(c));
      any = true;
      j = skipSpace(body, j);
    }
    if (!any) return std::nullopt;
    r.end = close + 4;
    i = skipSpace(s, r.end);
    // A further fence is read only when a definite call start, judged as at a fresh line start,
    // follows the one just closed. A start that is not "```" then fails the take above and ends
    // the loop.
    if (callHead(s.substr(i), LinePlace{}) != Head::Yes) break;
  }
  if (r.calls.empty()) return std::nullopt;
  return r;
}

// functools[{…}, …]: a token of its own, though one a sentence could hold.
std::optional<FormRead> functoolsList(std::string_view s, size_t i) {
  if (!take(s, i, "functools")) return std::nullopt;
  FormRead r;
  // Set before parsing, so a cut-off list also counts as written with call tokens.
  r.strong = true;
  Value v = bracketed(s, i, {}, false);
  // When the text ends inside the list, this returns no calls and an end of 0, with only cutName
  // set, marking the form as incomplete.
  if (v.cut) {
    r.cutName = nameIn(s.substr(i));
    return r;
  }
  if (!v.value) return std::nullopt;
  auto calls = callsOf(*v.value);
  if (!calls) return std::nullopt;
  r.calls = std::move(*calls);
  r.end = v.end;
  return r;
}

// Action: NAME / Action Input: {…}, or Action: and a fence of calls.
std::optional<FormRead> actionLines(std::string_view s, size_t i) {
  // "action:" is matched case-insensitively and is 7 characters long; "action input:" below is 13.
  if (!startsAtFolded(s, i, "action:")) return std::nullopt;
  // When a fence follows "Action:", the fence reader reads the calls and this reader only adds the
  // Observation flag.
  if (size_t fence = skipSpace(s, i + 7); startsAt(s, fence, "```")) {
    auto r = fences(s, fence);
    if (r) r->observationMayFollow = true;
    return r;
  }
  size_t eol = s.find('\n', i);
  if (eol == std::string_view::npos) return std::nullopt;
  // The tool name is the rest of the "Action:" line. Arguments are taken only from a JSON object
  // on the next non-blank line and are written out again as JSON text.
  std::string name(trimQuotes(s.substr(i + 7, eol - i - 7)));
  size_t j = skipSpace(s, eol);
  if (!startsAtFolded(s, j, "action input:")) return std::nullopt;
  j = skipSpace(s, j + 13);
  if (!startsAt(s, j, "{")) return std::nullopt;
  Value v = bracketed(s, j, {}, false);
  if (!v.value || !v.value->is_object()) return std::nullopt;
  FormRead r;
  r.calls.push_back({name, marshalPlain(*v.value)});
  r.end = v.end;
  r.observationMayFollow = true;
  return r;
}

}  // namespace

std::optional<FormRead> readForm(std::string_view text, size_t at, LinePlace place) {
  // Token forms are read at any place, whatever `place` says.
  if (auto form = readTokenForm(text, at)) return form;
  // A Maybe is not enough here: the weak forms are read only where a call start is certain.
  if (callHead(text.substr(at), place) != Head::Yes) return std::nullopt;
  // "[" may open a JSON list or a Python-style list, so JSON is tried first. Any other start is
  // tried as Action lines, then as a channel message.
  switch (text[at]) {
    case '{':
      return bareJson(text, at);
    case '[':
      if (auto r = bareJson(text, at)) return r;
      return pythonList(text, at);
    case '`':
      return fences(text, at);
    case 'f':
      return functoolsList(text, at);
    default:
      if (auto r = actionLines(text, at)) return r;
      return channelMessage(text, at);
  }
}

}  // namespace varnix
