/*
 * Parses one streamed chat chunk by walking the text once with Scanner, a forward cursor that
 * checks the JSON as it goes and decodes only the members asked for. parseChunk drives the walk:
 * its object callback sends each top-level key to error, numbers or choice, and choice in turn
 * reaches delta and toolPiece. Each key that is not recognized goes to skipValue, so the cursor
 * still moves over exactly one value. Every callback must read exactly one value, because object
 * and array expect ',' or the closing bracket right after it. Depth is passed down by hand and
 * checked against kMaxDepth at each object and array.
 */
#include "model/chunk_json.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/utf8.h"

namespace varnix {

namespace {

// Deeper nesting than this counts as invalid rather than risking the stack
// (a strict parser without such a limit would accept it).
constexpr int kMaxDepth = 512;

// A parsed number, held exactly as int64 when it was written without fraction or exponent and
// fits, else as a double; `integral` tells which field holds the value.
struct Number {
  bool integral = false;
  int64_t i = 0;
  double d = 0;

  // A double is truncated toward zero, NaN gives 0, and values at or beyond ±2^63 are clamped so
  // the cast never leaves the int64 range: 3.9 gives 3, -3.9 gives -3, 1e30 gives the int64
  // maximum.
  int64_t asInt() const {
    if (integral) return i;
    if (std::isnan(d)) return 0;
    if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
  }
  double asDouble() const { return integral ? static_cast<double>(i) : d; }
};

// Length of the valid UTF-8 sequence at `p` (lead byte 0x80 or above), 0 when invalid.
size_t utf8Sequence(const unsigned char* p, const unsigned char* end) {
  // The lead-byte ranges are the well-formed sequences of Unicode: 0xC0, 0xC1 and 0xF5 upward
  // never lead, and E0, ED, F0 and F4 narrow their second byte to exclude overlong forms,
  // surrogates and code points above U+10FFFF.
  const unsigned char c = p[0];
  // True when byte `k` exists before `end` and lies in [lo, hi]; the default range is any
  // continuation byte.
  auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return p + k < end && p[k] >= lo && p[k] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Each reading method skips leading whitespace through peek or ws, and on malformed input returns
// false with `p_` left where it stopped; callers pass the false upward and the whole parse is
// given up rather than resumed.
class Scanner {
 public:
  explicit Scanner(std::string_view s)
      : p_(reinterpret_cast<const unsigned char*>(s.data())), end_(p_ + s.size()) {}

  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  // Called after the top value, so anything but whitespace after it makes the parse fail.
  bool atEnd() {
    ws();
    return p_ == end_;
  }
  // Gives '\0' at the end of the text; no dispatch accepts it, so an empty or exhausted input
  // fails.
  char peek() {
    ws();
    return p_ < end_ ? static_cast<char>(*p_) : '\0';
  }

  // A string at the cursor, decoded into `out` when given.
  bool string(std::string* out) {
    if (peek() != '"') return false;
    ++p_;
    // Each round appends a run of printable ASCII in one go, then deals with the byte that stopped
    // it: the closing quote, a raw control byte (rejected), a backslash escape, or a byte of 0x80
    // or above.
    for (;;) {
      const unsigned char* start = p_;
      while (p_ < end_ && *p_ != '"' && *p_ != '\\' && *p_ >= 0x20 && *p_ < 0x80) ++p_;
      if (out != nullptr) out->append(reinterpret_cast<const char*>(start), p_ - start);
      if (p_ >= end_) return false;
      const unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      const size_t n = utf8Sequence(p_, end_);
      if (n > 0) {
        if (out != nullptr) out->append(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        continue;
      }
      // A server that cut a character apart would otherwise cost the whole
      // chunk: each run of bytes that are no UTF-8 stands as one U+FFFD.
      if (out != nullptr) out->append("\xEF\xBF\xBD");
      // The loop swallows further bytes that start no valid sequence but stops at ASCII or at a
      // valid sequence, so "ab" followed by three stray continuation bytes gives "ab" and one
      // U+FFFD.
      ++p_;
      while (p_ < end_ && *p_ >= 0x80 && utf8Sequence(p_, end_) == 0) ++p_;
    }
  }

  // A key: a view into the text when it has no escapes, else decoded into `buf`.
  bool key(std::string_view& out, std::string& buf) {
    // Fast path: a key that ends before any escape or non-ASCII byte is returned as a view into
    // the input, with nothing copied.
    if (peek() != '"') return false;
    const unsigned char* start = p_ + 1;
    const unsigned char* q = start;
    while (q < end_ && *q != '"' && *q != '\\' && *q >= 0x20 && *q < 0x80) ++q;
    if (q < end_ && *q == '"') {
      out = std::string_view(reinterpret_cast<const char*>(start), q - start);
      p_ = q + 1;
      return true;
    }
    // Otherwise the key is read again from its quote by string, and `out` then points into `buf`,
    // which the next key of the same object clears.
    buf.clear();
    if (!string(&buf)) return false;
    out = buf;
    return true;
  }

  // Follows the JSON grammar: optional minus, a lone 0 or a digit run not starting with 0, then an
  // optional fraction and exponent that each need a digit. "01" reads only "0" and fails at the
  // caller on the "1"; "-", "1." and "+1" fail here.
  bool number(Number& n) {
    ws();
    const unsigned char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ >= end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return false;
    }
    bool integral = true;
    if (p_ < end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (!digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    const char* first = reinterpret_cast<const char*>(start);
    const char* last = reinterpret_cast<const char*>(p_);
    // Integral text that overflows int64, such as 9223372036854775808, fails from_chars with
    // result_out_of_range and falls through to the double path.
    if (integral) {
      auto [ptr, ec] = std::from_chars(first, last, n.i);
      if (ec == std::errc()) {
        n.integral = true;
        return true;
      }
    }
    n.integral = false;
    auto [ptr, ec] = std::from_chars(first, last, n.d);
    // Out of range of a double: no figure of a reply means anything there.
    if (ec != std::errc()) n.d = 0;
    return true;
  }

  // Checks and discards one value of any kind, passing depth+1 to nested members so the depth
  // limit also covers the parts that are skipped.
  bool skipValue(int depth) {
    switch (peek()) {
      case '{':
        return object(depth, [&](std::string_view) { return skipValue(depth + 1); });
      case '[':
        return array(depth, [&] { return skipValue(depth + 1); });
      case '"':
        return string(nullptr);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      // Anything else, including '\0' at the end, goes to number, which rejects what is not a
      // number.
      default: {
        Number n;
        return number(n);
      }
    }
  }

  // Looks only at the first letter; the caller still has to read the literal with skipValue to
  // check and consume it.
  bool isNull() { return peek() == 'n'; }

  // Calls `member(key)` for each member; it must read exactly one value.
  template <class F>
  bool object(int depth, F&& member) {
    // A depth above kMaxDepth fails before the brace is consumed. After a ',' the loop needs a
    // key, so a trailing comma before '}' fails in key.
    if (depth > kMaxDepth || peek() != '{') return false;
    ++p_;
    if (peek() == '}') {
      ++p_;
      return true;
    }
    // One buffer per object for escaped keys, reused from member to member.
    std::string buf;
    for (;;) {
      std::string_view k;
      if (!key(k, buf) || peek() != ':') return false;
      ++p_;
      if (!member(k)) return false;
      const char next = peek();
      if (next != '}' && next != ',') return false;
      ++p_;
      if (next == '}') return true;
    }
  }

  // Calls `element()` for each element; it must read exactly one value.
  template <class F>
  bool array(int depth, F&& element) {
    // A trailing comma fails because the element callback then meets ']' where a value must start.
    if (depth > kMaxDepth || peek() != '[') return false;
    ++p_;
    if (peek() == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      if (!element()) return false;
      const char next = peek();
      if (next != ']' && next != ',') return false;
      ++p_;
      if (next == ']') return true;
    }
  }

  // A text member: decoded when it is a string, else read over and left empty.
  bool text(std::string& out, int depth) {
    // Clearing first means that a repeated key whose value is not a string empties the field
    // instead of keeping the earlier text.
    out.clear();
    return peek() == '"' ? string(&out) : skipValue(depth);
  }

  // A number member: set when it is a number, else read over and left empty.
  bool num(std::optional<Number>& out, int depth) {
    // Only '-' or a digit starts a number; null, strings such as "5" and everything else are
    // checked by skipValue and leave `out` empty.
    out.reset();
    const char c = peek();
    if (c != '-' && (c < '0' || c > '9')) return skipValue(depth);
    Number n;
    if (!number(n)) return false;
    out = n;
    return true;
  }

 private:
  bool digits() {
    const unsigned char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ > start;
  }

  // Compares the exact word: "nul" at the end fails on length, while "nullx" passes here and fails
  // at the caller's next check.
  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() ||
        std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  // Builds the value most significant digit first, so "00e9" gives 0xE9; a byte that is not a hex
  // digit fails with `p_` left partway.
  bool hex4(uint32_t& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      const unsigned char c = *p_;
      out <<= 4;
      if (c >= '0' && c <= '9') out |= c - '0';
      else if (c >= 'a' && c <= 'f') out |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') out |= c - 'A' + 10;
      else return false;
    }
    return true;
  }

  // After a backslash.
  bool escape(std::string* out) {
    // Entered with `p_` on the backslash; consumes it and the letter after it.
    ++p_;
    if (p_ >= end_) return false;
    const unsigned char c = *p_++;
    char plain = 0;
    switch (c) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        uint32_t cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t low = 0;
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
          p_ += 2;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out != nullptr) appendUtf8(*out, cp);
        return true;
      }
      default:
        return false;
    }
    if (out != nullptr) *out += plain;
    return true;
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

// Fills a piece that delta has already added to the list; an element that is not an object is read
// over and leaves that piece at its defaults.
bool toolPiece(Scanner& s, ChunkToolPiece& piece, int depth) {
  if (s.peek() != '{') return s.skipValue(depth);
  return s.object(depth, [&](std::string_view k) {
    if (k == "index") {
      std::optional<Number> n;
      if (!s.num(n, depth + 1)) return false;
      // A missing, null or non-numeric index gives 0; a fractional one is truncated by asInt.
      piece.index = n ? n->asInt() : 0;
      return true;
    }
    if (k == "id") return s.text(piece.id, depth + 1);
    if (k == "function") {
      // Cleared before the type check, so a "function" that is not an object leaves name and
      // arguments empty.
      piece.name.clear();
      piece.arguments.clear();
      if (s.peek() != '{') return s.skipValue(depth + 1);
      return s.object(depth + 1, [&](std::string_view f) {
        if (f == "name") return s.text(piece.name, depth + 2);
        if (f == "arguments") return s.text(piece.arguments, depth + 2);
        return s.skipValue(depth + 2);
      });
    }
    return s.skipValue(depth + 1);
  });
}

// Clears first, so a delta that is null or not an object yields an empty choice content.
bool delta(Scanner& s, ChunkChoice& c, int depth) {
  c.content.clear();
  c.reasoningContent.clear();
  c.reasoning.clear();
  c.toolCalls.clear();
  if (s.peek() != '{') return s.skipValue(depth);
  return s.object(depth, [&](std::string_view k) {
    if (k == "content") return s.text(c.content, depth + 1);
    if (k == "reasoning_content") return s.text(c.reasoningContent, depth + 1);
    if (k == "reasoning") return s.text(c.reasoning, depth + 1);
    if (k == "tool_calls") {
      // A repeated "tool_calls" key keeps only the pieces of the last array.
      c.toolCalls.clear();
      if (s.peek() != '[') return s.skipValue(depth + 1);
      return s.array(depth + 1, [&] { return toolPiece(s, c.toolCalls.emplace_back(), depth + 2); });
    }
    return s.skipValue(depth + 1);
  });
}

// Only an object element adds an entry, so a position in `out` can differ from the element's
// position in the array.
bool choice(Scanner& s, std::vector<ChunkChoice>& out, int depth) {
  if (s.peek() != '{') return s.skipValue(depth);
  ChunkChoice& c = out.emplace_back();
  return s.object(depth, [&](std::string_view k) {
    if (k == "delta") return delta(s, c, depth + 1);
    if (k == "finish_reason") return s.text(c.finishReason, depth + 1);
    return s.skipValue(depth + 1);
  });
}

// Uses fixed depths 1 and 2 because it is reached only from the top-level object. Null clears the
// error, a string becomes the message, an object supplies message and code, and any other value
// still sets an error with an empty message.
bool error(Scanner& s, Chunk& out) {
  if (s.isNull()) {
    out.error.reset();
    return s.skipValue(1);
  }
  ChunkError& e = out.error.emplace();
  if (s.peek() == '"') return s.string(&e.message);
  if (s.peek() != '{') return s.skipValue(1);
  return s.object(1, [&](std::string_view k) {
    if (k == "message") return s.text(e.message, 2);
    if (k == "code") {
      e.numericCode.reset();
      // A string code is only marked, its text not kept; numericCode is set only for a numeric
      // code.
      e.textCode = s.peek() == '"';
      if (e.textCode) return s.skipValue(2);
      std::optional<Number> n;
      if (!s.num(n, 2)) return false;
      if (n) e.numericCode = n->asInt();
      return true;
    }
    return s.skipValue(2);
  });
}

// Reads the members of an object of numbers through `set(key, number)`; false
// when the value is not an object (it is read over then).
template <class F>
bool numbers(Scanner& s, bool& isObject, F&& set) {
  // Only members whose value is a number reach `set`; the others are read over. isObject tells the
  // caller whether to publish the collected result.
  isObject = s.peek() == '{';
  if (!isObject) return s.skipValue(1);
  return s.object(1, [&](std::string_view k) {
    std::optional<Number> n;
    if (!s.num(n, 2)) return false;
    if (n) set(k, *n);
    return true;
  });
}

}  // namespace

// Resets `out` first, so nothing carries over from an earlier chunk; after a failed parse `out`
// may be partly filled. A top value that is not an object is checked whole and gives the empty
// chunk.
bool parseChunk(std::string_view text, Chunk& out) {
  out = Chunk();
  Scanner s(text);
  if (s.peek() != '{') return s.skipValue(0) && s.atEnd();
  const bool ok = s.object(0, [&](std::string_view k) {
    bool isObject = false;
    if (k == "error") return error(s, out);
    if (k == "warteschlange") {
      // `queue` is true for any value that is not null, even one that is no object, while
      // queuePlace needs an object with a numeric "platz".
      out.queue = !s.isNull();
      out.queuePlace.reset();
      return numbers(s, isObject, [&](std::string_view m, const Number& n) {
        if (m == "platz") out.queuePlace = n.asInt();
      });
    }
    if (k == "prompt_progress") {
      ChunkProgress p;
      const bool read = numbers(s, isObject, [&](std::string_view m, const Number& n) {
        if (m == "total") p.total = n.asInt();
        if (m == "cache") p.cache = n.asInt();
        if (m == "processed") p.processed = n.asInt();
      });
      // Reset after the read, so a repeated key whose value is no object removes the progress
      // taken from an earlier one.
      out.progress.reset();
      if (isObject) out.progress = p;
      return read;
    }
    if (k == "usage") {
      ChunkUsage u;
      const bool read = numbers(s, isObject, [&](std::string_view m, const Number& n) {
        if (m == "prompt_tokens") u.promptTokens = n.asInt();
        if (m == "completion_tokens") u.completionTokens = n.asInt();
      });
      out.usage.reset();
      if (isObject) out.usage = u;
      return read;
    }
    if (k == "timings") {
      // Timings without the rate report none: the figure of an earlier chunk is stale.
      double perSecond = 0;
      const bool read = numbers(s, isObject, [&](std::string_view m, const Number& n) {
        if (m == "predicted_per_second") perSecond = n.asDouble();
      });
      out.tokensPerSec.reset();
      // An object without "predicted_per_second" still sets the rate, to 0.
      if (isObject) out.tokensPerSec = perSecond;
      return read;
    }
    if (k == "choices") {
      // A repeated "choices" key replaces the earlier list.
      out.choices.clear();
      if (s.peek() != '[') return s.skipValue(1);
      return s.array(1, [&] { return choice(s, out.choices, 2); });
    }
    return s.skipValue(1);
  });
  // Whitespace is the only thing allowed after the object.
  return ok && s.atEnd();
}

}  // namespace varnix
