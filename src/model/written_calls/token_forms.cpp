/*
 * Reads the tool-call forms that open with a tag or token of their own. readTokenForm matches the
 * text at a position against the opening strings in kTokens and hands off to the reader of the
 * first match. Each reader loops while its opening token repeats, gathering calls into one
 * FormRead whose end sits after the last token it consumed. It returns nothing when the text is
 * not its form. When the text stops inside a call, it returns a read with no calls that names the
 * started tool in cutName, so callers can tell a cut call from plain text.
 */
#include "model/written_calls/token_forms.h"

#include "base/json.h"
#include "base/trim.h"
#include "model/written_calls/form_scan.h"
#include "model/written_calls/written_call.h"

namespace varnix {

namespace {

using namespace scan;

using Reader = std::optional<FormRead> (*)(std::string_view, size_t);

// The read is strong and carries no calls; callers seeing a non-empty cutName stop reading and
// pass this read on unchanged.
std::optional<FormRead> cutRead(std::string name) {
  FormRead r;
  r.strong = true;
  r.cutName = std::move(name);
  return r;
}

// <function=NAME>{…}</function>, or with <parameter=…> blocks.
std::optional<FormRead> functionTags(std::string_view s, size_t i) {
  FormRead r;
  r.strong = true;
  // Each pass reads one <function=NAME> block; blocks separated only by whitespace join the same
  // read, and r.end stays after the last one.
  while (startsAt(s, i, "<function=")) {
    size_t close = s.find('>', i);
    if (close == std::string_view::npos) return std::nullopt;
    // The offset 10 is the length of "<function=", so "<function=\"get_time\">" yields the name
    // get_time once quotes are trimmed.
    std::string name(trimQuotes(s.substr(i + 10, close - i - 10)));
    size_t j = skipSpace(s, close + 1);
    if (startsAt(s, j, "{")) {
      // A cut value means the text ended inside the object, so the call counts as started but
      // unfinished rather than as plain text.
      Value v = bracketed(s, j, {"</function>"}, true);
      if (v.cut) return cutRead(name);
      if (!v.value || !v.value->is_object()) return std::nullopt;
      r.calls.push_back({name, marshalPlain(*v.value)});
      j = skipSpace(s, v.end);
      // The closing tag is optional; take only moves j past it when it is there.
      take(s, j, "</function>");
    } else {
      // Without a brace the body is parameter blocks, read by xmlCall from the opening tag onward.
      WrittenCall xml = xmlCall(s.substr(i));
      // A failing block is a cut call only when no "</function>" follows; with a closing tag still
      // ahead the text is malformed and not this form.
      if (xml.Failure) return s.find("</function>", i) == std::string_view::npos ? cutRead(name) : std::nullopt;
      r.calls.push_back({xml.Name, xml.Arguments});
      // Rest is a view into s, so the pointer difference is its offset in s.
      j = static_cast<size_t>(xml.Rest.data() - s.data());
    }
    r.end = j;
    i = skipSpace(s, j);
  }
  if (r.calls.empty()) return std::nullopt;
  return r;
}

// <tool_call>NAME<arg_key>k</arg_key><arg_value>v</arg_value>…</tool_call>
std::optional<FormCall> keyValueCall(std::string_view s, size_t& i, std::string& cutName) {
  // The name ends at the first key tag, closing tag or line break; npos is the largest size_t, so
  // min picks whichever is found first, e.g. "get_weather<arg_key>city…" gives get_weather.
  size_t stop = std::min({s.find("<arg_key>", i), s.find("</tool_call>", i), s.find('\n', i)});
  if (stop == std::string_view::npos) return std::nullopt;
  std::string name(trimSpace(s.substr(i, stop - i)));
  // A name with braces, angle brackets, quotes or spaces is not a bare tool name, so the form does
  // not apply.
  if (name.empty() || name.find_first_of("{}<>\"' ") != std::string::npos) return std::nullopt;
  json args = json::object();
  size_t j = skipSpace(s, stop);
  while (take(s, j, "<arg_key>")) {
    size_t keyEnd = s.find("</arg_key>", j);
    // Without a key end, valueStart stays npos and the find below also yields npos, which sends
    // the call to the cut path.
    size_t valueStart = keyEnd == std::string_view::npos ? keyEnd : skipSpace(s, keyEnd + 10);
    size_t valueEnd = s.find("</arg_value>", valueStart);
    // A missing key end, value tag or value end counts as a cut call of `name`, not as plain text.
    if (valueEnd == std::string_view::npos || !startsAt(s, valueStart, "<arg_value>")) {
      cutName = name;
      return std::nullopt;
    }
    std::string key(trimSpace(s.substr(j, keyEnd - j)));
    // 11 is the length of "<arg_value>", as 10 and 12 are those of "</arg_key>" and
    // "</arg_value>"; values stay untrimmed strings.
    valueStart += 11;
    args[key] = std::string(s.substr(valueStart, valueEnd - valueStart));
    j = skipSpace(s, valueEnd + 12);
  }
  // Nothing after the last pair means "</tool_call>" never came, so the call counts as cut.
  if (j >= s.size()) {
    cutName = name;
    return std::nullopt;
  }
  // i moves only on success, so the caller resumes right after the pairs.
  i = j;
  return FormCall{name, marshalPlain(args)};
}

// <tool_call> with damaged JSON, several calls without closing tags, a JSON
// list, a <function=NAME> JSON body or key/value pairs.
std::optional<FormRead> toolCallTags(std::string_view s, size_t i) {
  FormRead r;
  r.strong = true;
  while (take(s, i, "<tool_call>")) {
    size_t j = skipSpace(s, i);
    // A cut read or failure from the nested function tags ends the whole read.
    if (startsAt(s, j, "<function=")) {
      auto inner = functionTags(s, j);
      if (!inner || !inner->cutName.empty()) return inner;
      for (auto& c : inner->calls) r.calls.push_back(std::move(c));
      j = inner->end;
    } else if (startsAt(s, j, "{") || startsAt(s, j, "[")) {
      // A brace or bracket opens one call object or a list; stopping at the next "<tool_call>" as
      // well lets calls without closing tags follow each other.
      Value v = bracketed(s, j, {"</tool_call>", "<tool_call>"}, true);
      // The cut read names whatever nameIn finds in the unfinished JSON.
      if (v.cut) return cutRead(nameIn(s.substr(j)));
      if (!v.value) return std::nullopt;
      auto calls = callsOf(*v.value);
      if (!calls) return std::nullopt;
      for (auto& c : *calls) r.calls.push_back(std::move(c));
      j = v.end;
    } else {
      std::string cutName;
      auto call = keyValueCall(s, j, cutName);
      if (!cutName.empty()) return cutRead(cutName);
      if (!call) return std::nullopt;
      r.calls.push_back(std::move(*call));
    }
    j = skipSpace(s, j);
    while (startsAt(s, j, "}")) j = skipSpace(s, j + 1);
    take(s, j, "</tool_call>");
    r.end = j;
    i = skipSpace(s, j);
  }
  if (r.calls.empty()) return std::nullopt;
  return r;
}

// [TOOL_CALLS][{…}] and [TOOL_CALLS]name[ARGS]{…}, with an optional [CALL_ID].
std::optional<FormRead> toolCallsList(std::string_view s, size_t i) {
  FormRead r;
  r.strong = true;
  while (take(s, i, "[TOOL_CALLS]")) {
    size_t j = skipSpace(s, i);
    if (startsAt(s, j, "[") || startsAt(s, j, "{")) {
      std::string cutName;
      // callsAt stops at the next "[TOOL_CALLS]" and reports a cut call through cutName.
      auto calls = callsAt(s, j, {"[TOOL_CALLS]"}, cutName);
      if (!cutName.empty()) return cutRead(cutName);
      if (!calls) return std::nullopt;
      for (auto& c : *calls) r.calls.push_back(std::move(c));
    } else {
      size_t nameEnd = j;
      while (nameEnd < s.size() && nameChar(s[nameEnd])) ++nameEnd;
      std::string name(s.substr(j, nameEnd - j));
      if (name.empty()) return std::nullopt;
      j = nameEnd;
      // The id between "[CALL_ID]" and "[ARGS]" is skipped unread; no "[ARGS]" at all means the
      // text ended first.
      if (take(s, j, "[CALL_ID]")) {
        j = s.find("[ARGS]", j);
        if (j == std::string_view::npos) return cutRead(name);
      }
      // At the end of text, e.g. "[TOOL_CALLS]search", the call is cut; other text after the name
      // means this is not the form.
      if (!take(s, j, "[ARGS]")) return j >= s.size() ? cutRead(name) : std::nullopt;
      j = skipSpace(s, j);
      Value v = bracketed(s, j, {"[TOOL_CALLS]"}, false);
      if (v.cut) return cutRead(name);
      if (!v.value || !v.value->is_object()) return std::nullopt;
      r.calls.push_back({name, marshalPlain(*v.value)});
      j = v.end;
    }
    r.end = j;
    i = skipSpace(s, j);
  }
  if (r.calls.empty()) return std::nullopt;
  return r;
}

// A token, then JSON or Python-style calls, then an optional closing token;
// repeated while the token opens the next call. With `kind`, that token must
// follow the opening one (the action families name what the action is).
std::optional<FormRead> wrapped(std::string_view s, size_t i, std::string_view open, std::string_view close,
                                std::string_view kind = {}) {
  FormRead r;
  r.strong = true;
  while (take(s, i, open)) {
    size_t j = skipSpace(s, i);
    // The kind token must come right after the opening one, or the text is not this family's call.
    if (!kind.empty() && !take(s, j, kind)) return std::nullopt;
    j = skipSpace(s, j);
    if (startsAt(s, j, "<function=")) {
      auto inner = functionTags(s, j);
      if (!inner || !inner->cutName.empty()) return inner;
      for (auto& c : inner->calls) r.calls.push_back(std::move(c));
      j = inner->end;
    } else {
      // Several objects may follow one another, separated by ";" or lines.
      bool any = false;
      // Calls run until the closing token, or to the end of text when there is none; a failed
      // callsAt ends the loop but keeps the calls before it.
      while (j < s.size() && (close.empty() || !startsAt(s, j, close))) {
        std::string cutName;
        auto calls = callsAt(s, j, {close}, cutName);
        if (!cutName.empty()) return cutRead(cutName);
        if (!calls) break;
        for (auto& c : *calls) r.calls.push_back(std::move(c));
        any = true;
        j = skipSpace(s, j);
        // One ";" between calls is consumed, so "{…}; {…}" gives two calls.
        if (take(s, j, ";")) j = skipSpace(s, j);
      }
      if (!any) return std::nullopt;
    }
    j = skipSpace(s, j);
    // The closing token is optional.
    if (!close.empty()) take(s, j, close);
    r.end = j;
    i = skipSpace(s, j);
  }
  if (r.calls.empty()) return std::nullopt;
  return r;
}

// <｜tool▁calls▁begin｜><｜tool▁call▁begin｜>…<｜tool▁sep｜>…<｜tool▁call▁end｜>…
std::optional<FormRead> fullWidthTokens(std::string_view s, size_t i) {
  constexpr std::string_view kBegin = "<｜tool▁calls▁begin｜>";
  constexpr std::string_view kCall = "<｜tool▁call▁begin｜>";
  constexpr std::string_view kSep = "<｜tool▁sep｜>";
  constexpr std::string_view kCallEnd = "<｜tool▁call▁end｜>";
  constexpr std::string_view kEnd = "<｜tool▁calls▁end｜>";
  FormRead r;
  r.strong = true;
  // The outer begin token is optional, so text starting at a bare call token also reads.
  take(s, i, kBegin);
  i = skipSpace(s, i);
  while (take(s, i, kCall)) {
    size_t sep = s.find(kSep, i);
    // Without a separator the name is not yet delimited, so the cut read has an empty name.
    if (sep == std::string_view::npos) return cutRead("");
    std::string name(trimSpace(s.substr(i, sep - i)));
    size_t j = sep + kSep.size();
    // A first field of "function" is the call type of the older layout, and the real name follows
    // on the next line.
    if (name == "function") {
      // The older layout: type, separator, name on its line, arguments fenced.
      size_t eol = s.find('\n', j);
      if (eol == std::string_view::npos) return cutRead(std::string(trimSpace(s.substr(j))));
      name = std::string(trimSpace(s.substr(j, eol - j)));
      j = skipSpace(s, eol);
      // Either a "```json" or a bare "```" fence is consumed.
      if (!take(s, j, "```json")) take(s, j, "```");
      j = skipSpace(s, j);
    }
    j = skipSpace(s, j);
    // The arguments end at the call end token or at a closing fence.
    Value v = bracketed(s, j, {kCallEnd, "```"}, false);
    if (v.cut) return cutRead(name);
    if (!v.value || !v.value->is_object()) return std::nullopt;
    r.calls.push_back({name, marshalPlain(*v.value)});
    j = skipSpace(s, v.end);
    take(s, j, "```");
    j = skipSpace(s, j);
    // A missing call end token is allowed only at the end of the text; anything else there means
    // this is not the form.
    if (!take(s, j, kCallEnd) && j < s.size()) return std::nullopt;
    r.end = j;
    i = skipSpace(s, j);
  }
  if (r.calls.empty()) return std::nullopt;
  size_t j = r.end;
  j = skipSpace(s, j);
  // The closing token after the last call is optional and moves end only when present.
  if (take(s, j, kEnd)) r.end = j;
  return r;
}

// <|tool_calls_section_begin|><|tool_call_begin|>functions.NAME:0<|tool_call_argument_begin|>{…}<|tool_call_end|>…
std::optional<FormRead> sectionTokens(std::string_view s, size_t i) {
  constexpr std::string_view kArgs = "<|tool_call_argument_begin|>";
  constexpr std::string_view kCallEnd = "<|tool_call_end|>";
  FormRead r;
  r.strong = true;
  take(s, i, "<|tool_calls_section_begin|>");
  i = skipSpace(s, i);
  while (take(s, i, "<|tool_call_begin|>")) {
    size_t args = s.find(kArgs, i);
    // Without the argument token the name is not yet delimited, so the cut read has an empty name.
    if (args == std::string_view::npos) return cutRead("");
    // For "functions.get_time:0" the name becomes "functions.get_time"; the part before the dot is
    // kept.
    std::string name(trimSpace(s.substr(i, args - i)));
    // The index after the colon numbers the calls.
    if (size_t colon = name.rfind(':'); colon != std::string::npos) name.resize(colon);
    size_t j = skipSpace(s, args + kArgs.size());
    Value v = bracketed(s, j, {kCallEnd}, false);
    if (v.cut) return cutRead(name);
    if (!v.value || !v.value->is_object()) return std::nullopt;
    r.calls.push_back({name, marshalPlain(*v.value)});
    j = skipSpace(s, v.end);
    // A missing end token is allowed only at the end of the text.
    if (!take(s, j, kCallEnd) && j < s.size()) return std::nullopt;
    r.end = j;
    i = skipSpace(s, j);
  }
  if (r.calls.empty()) return std::nullopt;
  size_t j = skipSpace(s, r.end);
  if (take(s, j, "<|tool_calls_section_end|>")) r.end = j;
  return r;
}

// <invoke name="NAME"><parameter name="KEY">VALUE</parameter></invoke>, bare
// or inside one of the wrappers the model lines use.
std::optional<FormRead> invokeTags(std::string_view s, size_t i) {
  FormRead r;
  r.strong = true;
  std::string_view close;
  // The wrapper is optional; its closing tag is only looked for after the last invoke when the
  // wrapper was opened.
  if (take(s, i, "<minimax:tool_call>")) {
    close = "</minimax:tool_call>";
  } else if (take(s, i, "<function_calls>")) {
    close = "</function_calls>";
  }
  i = skipSpace(s, i);
  while (take(s, i, "<invoke name=")) {
    size_t gt = s.find('>', i);
    if (gt == std::string_view::npos) return cutRead("");
    std::string name(trimQuotes(s.substr(i, gt - i)));
    json args = json::object();
    size_t j = skipSpace(s, gt + 1);
    while (take(s, j, "<parameter name=")) {
      size_t keyEnd = s.find('>', j);
      if (keyEnd == std::string_view::npos) return cutRead(name);
      std::string key(trimQuotes(s.substr(j, keyEnd - j)));
      size_t valueEnd = s.find("</parameter>", keyEnd);
      if (valueEnd == std::string_view::npos) return cutRead(name);
      std::string_view value = s.substr(keyEnd + 1, valueEnd - keyEnd - 1);
      // One line break is dropped at each side, so a value written on lines of its own keeps just
      // its content.
      if (value.starts_with('\n')) value.remove_prefix(1);
      if (value.ends_with('\n')) value.remove_suffix(1);
      args[key] = std::string(value);
      j = skipSpace(s, valueEnd + 12);
    }
    if (!take(s, j, "</invoke>")) return j >= s.size() ? cutRead(name) : std::nullopt;
    r.calls.push_back({name, marshalPlain(args)});
    r.end = j;
    i = skipSpace(s, j);
  }
  if (r.calls.empty()) return std::nullopt;
  if (!close.empty()) {
    size_t j = skipSpace(s, r.end);
    if (take(s, j, close)) r.end = j;
  }
  return r;
}

// The recipient after "to=", up to a space or token.
bool recipient(std::string_view s, size_t& j, std::string& name) {
  // Returns false both without "to=" and when no name characters follow it; j has moved past "to="
  // in the latter case.
  if (!take(s, j, "to=")) return false;
  size_t start = j;
  while (j < s.size() && nameChar(s[j])) ++j;
  name = std::string(s.substr(start, j - start));
  return !name.empty();
}


struct Token {
  std::string_view open;
  Reader read;
};

// This token has no closing one, so its calls run to the end of the text.
std::optional<FormRead> pythonTag(std::string_view s, size_t i) { return wrapped(s, i, "<|python_tag|>", ""); }
std::optional<FormRead> toolCallToken(std::string_view s, size_t i) {
  return wrapped(s, i, "<|tool_call|>", "<|/tool_call|>");
}
std::optional<FormRead> toolCallStart(std::string_view s, size_t i) {
  return wrapped(s, i, "<|tool_call_start|>", "<|tool_call_end|>");
}
std::optional<FormRead> pythonStart(std::string_view s, size_t i) {
  return wrapped(s, i, "<|python_start|>", "<|python_end|>");
}
std::optional<FormRead> startAction(std::string_view s, size_t i) {
  return wrapped(s, i, "<|START_ACTION|>", "<|END_ACTION|>");
}
std::optional<FormRead> upperToolcall(std::string_view s, size_t i) { return wrapped(s, i, "<TOOLCALL>", "</TOOLCALL>"); }
std::optional<FormRead> lowerToolcall(std::string_view s, size_t i) { return wrapped(s, i, "<toolcall>", "</toolcall>"); }
std::optional<FormRead> toolCallsTag(std::string_view s, size_t i) {
  return wrapped(s, i, "<tool_calls>", "</tool_calls>");
}
std::optional<FormRead> seedToolCall(std::string_view s, size_t i) {
  return wrapped(s, i, "<seed:tool_call>", "</seed:tool_call>");
}

std::optional<FormRead> pluginAction(std::string_view s, size_t i) {
  // "<|plugin|>" must follow the opening token.
  return wrapped(s, i, "<|action_start|>", "<|action_end|>", "<|plugin|>");
}
// The arguments are mostly a JSON text in quotes; the call's reader takes a string as that text.
std::optional<FormRead> functionCallTag(std::string_view s, size_t i) {
  return wrapped(s, i, "<functioncall>", "</functioncall>");
}

// Each opening string maps to its reader; both full-width tokens, the section and bare call
// tokens, the three invoke openings and both channel tokens share a reader that accepts either
// start.
constexpr Token kTokens[] = {
    {"<tool_call>", toolCallTags},
    {"<function=", functionTags},
    {"[TOOL_CALLS]", toolCallsList},
    {"<|python_tag|>", pythonTag},
    {"<|tool_call|>", toolCallToken},
    {"<|tool_call_start|>", toolCallStart},
    {"<|python_start|>", pythonStart},
    {"<|START_ACTION|>", startAction},
    {"<TOOLCALL>", upperToolcall},
    {"<toolcall>", lowerToolcall},
    {"<tool_calls>", toolCallsTag},
    {"<seed:tool_call>", seedToolCall},
    {"<|action_start|>", pluginAction},
    {"<functioncall>", functionCallTag},
    {"<｜tool▁calls▁begin｜>", fullWidthTokens},
    {"<｜tool▁call▁begin｜>", fullWidthTokens},
    {"<|tool_calls_section_begin|>", sectionTokens},
    {"<|tool_call_begin|>", sectionTokens},
    {"<minimax:tool_call>", invokeTags},
    {"<function_calls>", invokeTags},
    {"<invoke name=", invokeTags},
    {"<|start|>", channelMessage},
    {"<|channel|>", channelMessage},
};

}  // namespace

std::optional<FormRead> readTokenForm(std::string_view text, size_t at) {
  for (const auto& token : kTokens) {
    // The first matching opening chooses the reader; its empty result is returned as is, without
    // trying later entries.
    if (startsAt(text, at, token.open)) return token.read(text, at);
  }
  return std::nullopt;
}

std::optional<FormRead> channelMessage(std::string_view s, size_t i) {
  using namespace scan;
  FormRead r;
  // Only text starting with a "<|" token is strong; bare text such as "commentary to=… json {…}"
  // is weak.
  r.strong = startsAt(s, i, "<|");
  std::string name;
  size_t j = i;
  // After "<|start|>" the role must be assistant.
  if (take(s, j, "<|start|>") && !take(s, j, "assistant")) return std::nullopt;
  if (!r.strong) take(s, j, "assistant");
  j = skipBlanks(s, j);
  // The recipient may stand before the channel token or after "commentary"; the second place is
  // tried only if the first gave no name.
  recipient(s, j, name);
  j = skipBlanks(s, j);
  bool channel = take(s, j, "<|channel|>");
  if (channel || !r.strong) {
    j = skipBlanks(s, j);
    // With a channel token the channel must be commentary; the weak form may leave the word out.
    if (!take(s, j, "commentary") && channel) return std::nullopt;
    j = skipBlanks(s, j);
    if (name.empty()) recipient(s, j, name);
  }
  if (name.empty()) return std::nullopt;
  j = skipBlanks(s, j);
  // Both the constrain token and the word json are optional.
  take(s, j, "<|constrain|>");
  take(s, j, "json");
  j = skipSpace(s, j);
  // The message token is required only in the strong form.
  if (!take(s, j, "<|message|>") && r.strong) return std::nullopt;
  j = skipSpace(s, j);
  // Text ending right before the arguments is a cut call.
  if (!startsAt(s, j, "{")) return j >= s.size() ? cutRead(name) : std::nullopt;
  Value v = bracketed(s, j, {"<|call|>"}, false);
  if (v.cut) return cutRead(name);
  if (!v.value || !v.value->is_object()) return std::nullopt;
  r.calls.push_back({name, marshalPlain(*v.value)});
  r.end = v.end;
  return r;
}

}  // namespace varnix
