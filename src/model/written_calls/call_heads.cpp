/*
 * Decides whether the text at a position opens a written tool call. The answer is Yes, No, or
 * Maybe when the text ends partway through a head that could still become one. `callHead` chooses
 * the head forms by the first character and by the LinePlace that `step` keeps, which tracks line
 * starts, sentence ends and code fences. Each form walks a Probe. A Probe is passed by value, so
 * every alternative starts from the same point, and `best` merges the alternatives' answers.
 */
#include "model/written_calls/call_heads.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

#include "catalog/catalog.h"
#include "model/tool_name.h"

namespace varnix {

namespace {

// Tokens that only ever open a call.
constexpr std::array<std::string_view, 21> kCallTokens = {
    "<tool_call>",       "<function=",           "<|python_tag|>",       "[TOOL_CALLS]",
    "<｜tool▁calls▁begin｜>", "<｜tool▁call▁begin｜>", "<|tool_calls_section_begin|>", "<|tool_call_begin|>",
    "<|tool_call|>",     "<|tool_call_start|>",  "<|python_start|>",     "<|START_ACTION|>",
    "<minimax:tool_call>", "<invoke name=",      "<function_calls>",     "<tool_calls>",
    "<TOOLCALL>",        "<toolcall>",           "<seed:tool_call>",     "<|action_start|>",
    "<functioncall>",
};

// The longest tool name or quoted key a head looks at; longer ones count as no call.
constexpr size_t kMaxName = 64;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// Yes wins over Maybe and Maybe over No; an empty list gives No.
Head best(std::initializer_list<Head> heads) {
  Head out = Head::No;
  for (Head h : heads) {
    if (h == Head::Yes) return Head::Yes;
    if (h == Head::Maybe) out = Head::Maybe;
  }
  return out;
}

// Walks a head step by step; a step that cannot go on records whether the
// text merely ended (Maybe) or went another way (No).
class Probe {
 public:
  explicit Probe(std::string_view s) : s_(s) {}

  Head state() const { return state_; }
  bool atEnd() const { return at_ >= s_.size(); }
  char peek() const { return atEnd() ? '\0' : s_[at_]; }

  // With `fold`, ASCII letters are compared without case. Text that ends inside the word gives
  // Maybe, and a differing character gives No.
  bool lit(std::string_view word, bool fold = false) {
    for (size_t i = 0; i < word.size(); ++i) {
      if (at_ + i >= s_.size()) return ended();
      if (fold ? lower(s_[at_ + i]) != lower(word[i]) : s_[at_ + i] != word[i]) return differs();
    }
    at_ += word.size();
    return true;
  }

  void spaces(bool lineBreaks) {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || (lineBreaks && (peek() == '\n' || peek() == '\r')))) ++at_;
  }

  // A tool name, known as it is or through toolName; plugin and MCP names count too.
  bool tool() {
    size_t end = at_;
    while (end < s_.size() && nameChar(s_[end]) && end - at_ <= kMaxName) ++end;
    if (end - at_ > kMaxName) return differs();
    // A name that reaches the end of the text may still be growing, so it is not looked up yet.
    if (end >= s_.size()) return ended();
    std::string name = toolName(s_.substr(at_, end - at_));
    if (!isBuiltinTool(name) && !isAddedTool(name)) return differs();
    at_ = end;
    return true;
  }

  // A quoted key out of `keys`; the key read goes to `found`.
  bool key(std::initializer_list<std::string_view> keys, std::string& found) {
    if (atEnd()) return ended();
    char q = peek();
    if (q != '"' && q != '\'') return differs();
    // Keys are short: looking further would make every "{" cost a scan of the reply.
    size_t close = s_.substr(0, std::min(s_.size(), at_ + 1 + kMaxName)).find(q, at_ + 1);
    // A missing closing quote counts as No when the text goes beyond the window, and as a possible
    // prefix when the text ended inside it: `{"na` gives Maybe through "name".
    if (close == std::string_view::npos && at_ + 1 + kMaxName < s_.size()) return differs();
    std::string_view written = s_.substr(at_ + 1, close == std::string_view::npos ? std::string_view::npos : close - at_ - 1);
    for (auto k : keys) {
      if (close == std::string_view::npos ? k.starts_with(written) : k == written) {
        if (close == std::string_view::npos) return ended();
        found = std::string(k);
        at_ = close + 1;
        return true;
      }
    }
    return differs();
  }

  // A word out of `words` (compared without case) up to a space or line break.
  bool word(std::initializer_list<std::string_view> words) {
    size_t end = at_;
    while (end < s_.size() && (nameChar(s_[end]))) ++end;
    std::string written;
    for (size_t i = at_; i < end; ++i) written += lower(s_[i]);
    for (auto w : words) {
      // As in `key`, a word cut off by the end of the text gives Maybe when it is a prefix of an
      // allowed word.
      if (end >= s_.size() ? w.starts_with(written) : w == written) {
        if (end >= s_.size()) return ended();
        at_ = end;
        return true;
      }
    }
    return differs();
  }

 private:
  bool ended() {
    state_ = Head::Maybe;
    return false;
  }
  bool differs() {
    state_ = Head::No;
    return false;
  }

  std::string_view s_;
  size_t at_ = 0;
  Head state_ = Head::No;
};

// {"name": "read_file" … and the other keys that name the tool first.
Head objectHead(Probe p, int depth = 0) {
  // The depth limit bounds the recursion through "tool_calls" and nested "function" objects.
  if (depth > 2 || !p.lit("{")) return p.state();
  p.spaces(true);
  std::string key;
  if (!p.key({"name", "function", "tool", "tool_name", "type", "action", "tool_calls"}, key)) return p.state();
  p.spaces(true);
  if (!p.lit(":")) return p.state();
  p.spaces(true);
  if (key == "tool_calls") {
    if (!p.lit("[")) return p.state();
    p.spaces(true);
    return objectHead(p, depth + 1);
  }
  // "type": "function" is taken as a call head without looking for a name.
  if (key == "type") {
    if (!p.key({"function"}, key)) return p.state();
    return Head::Yes;
  }
  if (key == "function" && p.peek() == '{') return objectHead(p, depth + 1);
  // The name's quote must match whichever quote comes next. At the end of the text, peek gives
  // '\0', and the double-quote test then gives Maybe.
  if (!p.lit(p.peek() == '\'' ? "'" : "\"")) return p.state();
  if (!p.tool()) return p.state();
  return Head::Yes;
}

// read_file( …
Head pythonHead(Probe p) {
  if (!p.tool()) return p.state();
  p.spaces(false);
  if (!p.lit("(")) return p.state();
  return Head::Yes;
}

// [read_file( … or [{"name": …
Head listHead(Probe p) {
  if (!p.lit("[")) return p.state();
  p.spaces(true);
  if (p.peek() == '{') return objectHead(p);
  return pythonHead(p);
}

Head fenceHead(Probe p) {
  if (!p.lit("```")) return p.state();
  p.spaces(false);
  // The fence may name no language, or one of these four words.
  if (p.peek() != '\n' && !p.word({"json", "tool_call", "tool_code", "tool_use"})) return p.state();
  p.spaces(false);
  if (!p.lit("\n")) return p.state();
  p.spaces(true);
  // A fenced body may hold an object, a list or a Python-style call.
  return best({objectHead(p), listHead(p), pythonHead(p)});
}

// Action: read_file, or Action: followed by a fenced list of calls.
Head actionHead(Probe p) {
  if (!p.lit("Action:", true)) return p.state();
  p.spaces(false);
  // Spaces and tabs are skipped first, so "Action:" with only blanks before the line break still
  // reaches a fence on the following lines.
  if (p.peek() == '\n' || p.peek() == '\r') {
    p.spaces(true);
    return fenceHead(p);
  }
  if (p.peek() == '`') return fenceHead(p);
  if (!p.tool()) return p.state();
  return Head::Yes;
}

// functools[{"name": …
Head functoolsHead(Probe p) {
  if (!p.lit("functools[")) return p.state();
  p.spaces(true);
  return objectHead(p);
}

// A channel line whose special tokens were left out: "commentary to=functions.x".
Head recipientHead(Probe p) {
  if (!p.lit("to=")) return p.state();
  if (!p.tool()) return p.state();
  return Head::Yes;
}

Head channelLineHead(Probe p) {
  auto afterWord = [](Probe q, std::string_view w) {
    if (!q.lit(w)) return q.state();
    q.spaces(false);
    return recipientHead(q);
  };
  // "assistant" is tried on a copy, so the forms without it still start from the beginning.
  Probe assistant = p;
  Head viaAssistant = Head::No;
  if (assistant.lit("assistant")) {
    assistant.spaces(false);
    viaAssistant = best({recipientHead(assistant), afterWord(assistant, "commentary")});
  } else {
    viaAssistant = assistant.state();
  }
  return best({recipientHead(p), afterWord(p, "commentary"), viaAssistant});
}

// <|channel|>commentary to=… and <|start|>assistant to=… with their tokens.
Head channelTokenHead(Probe p) {
  auto channel = [](Probe q) {
    if (!q.lit("<|channel|>")) return q.state();
    q.spaces(false);
    if (!q.lit("commentary")) return q.state();
    q.spaces(false);
    if (!q.lit("to=")) return q.state();
    return Head::Yes;
  };
  Probe start = p;
  Head viaStart = Head::No;
  // After "<|start|>assistant", either a direct "to=" or a commentary channel counts. When the
  // prefix does not match, its Maybe or No still takes part in the result.
  if (start.lit("<|start|>") && start.lit("assistant")) {
    start.spaces(false);
    Probe to = start;
    viaStart = best({to.lit("to=") ? Head::Yes : to.state(), channel(start)});
  } else {
    viaStart = start.state();
  }
  return best({channel(p), viaStart});
}

Head tokenHead(std::string_view text) {
  Head out = Head::No;
  for (auto token : kCallTokens) {
    Probe p(text);
    // A token cut off by the end of the text gives Maybe, and the loop goes on in case another
    // token matches fully.
    out = best({out, p.lit(token) ? Head::Yes : p.state()});
    if (out == Head::Yes) return out;
  }
  return best({out, channelTokenHead(Probe(text))});
}

}  // namespace

void LinePlace::step(char c) {
  // Three backticks in a row count as one fence, and any other character resets the run, so six in
  // a row count as two fences.
  ticks = c == '`' ? ticks + 1 : 0;
  if (ticks == 3) {
    ++fences;
    ticks = 0;
  }
  if (c == '\n') {
    lineStart = true;
    afterSentence = false;
    stop = false;
  } else if (c == ' ' || c == '\t') {
    // A space or tab after '.' or '!' marks a sentence end. In "Done. {", the '{' then counts as
    // after a sentence.
    afterSentence = afterSentence || stop;
  } else if (c != '\r') {
    lineStart = false;
    afterSentence = false;
    stop = c == '.' || c == '!';
  }
}

Head callHead(std::string_view text, LinePlace place) {
  // Nothing inside an open code block is taken as a call.
  if (text.empty() || place.inCode()) return Head::No;
  Probe p(text);
  switch (text[0]) {
    case '<':
      return tokenHead(text);
    case '[':
      // A token such as "[TOOL_CALLS]" counts anywhere; a bare list counts only at a line start.
      return best({tokenHead(text), place.lineStart ? listHead(p) : Head::No});
    case '{':
      // A bare object counts only at a line start or after a sentence, so braces inside prose are
      // left alone.
      return place.lineStart || place.afterSentence ? objectHead(p) : Head::No;
    case '`':
      return place.lineStart ? fenceHead(p) : Head::No;
    case 'f':
      return place.lineStart || place.afterSentence ? functoolsHead(p) : Head::No;
    case 'A':
    case 'a':
      return place.lineStart ? best({actionHead(p), channelLineHead(p)}) : Head::No;
    case 'c':
    case 't':
      return place.lineStart ? channelLineHead(p) : Head::No;
    default:
      return Head::No;
  }
}

}  // namespace varnix
