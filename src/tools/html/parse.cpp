#include "tools/html/parse.h"

#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace varnix {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':';
}

// Elements that never stay open below a sibling of their kind, or never have content.
bool uncounted(std::string_view name) {
  static constexpr std::array<std::string_view, 36> kNames = {
      "p",    "li",    "dt",     "dd",    "option", "optgroup", "tr",   "td",    "th",   "tbody", "thead", "tfoot",
      "colgroup", "rb", "rt",    "rp",    "html",   "head",     "body", "area",  "base", "br",    "col",   "embed",
      "hr",   "img",   "input",  "link",  "meta",   "source",   "track", "wbr",  "param", "keygen", "frame", "basefont"};
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return false;
}

// Elements whose content is raw text up to their own end tag.
bool rawText(std::string_view name) {
  return name == "script" || name == "style" || name == "textarea" || name == "title" || name == "xmp" ||
         name == "iframe" || name == "noembed" || name == "noframes" || name == "noscript";
}

// Raw text no reader of a page looks at: parsing it would be wasted time.
bool unread(std::string_view name) {
  return name == "script" || name == "style" || name == "noscript" || name == "iframe";
}

// Index after the '>' that ends the tag starting at `at`, quotes respected.
size_t tagEnd(std::string_view s, size_t at) {
  char quote = 0;
  for (size_t i = at; i < s.size(); ++i) {
    const char c = s[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return s.size();
}

size_t findEndTag(std::string_view s, size_t from, std::string_view name) {
  for (size_t i = s.find("</", from); i != std::string_view::npos; i = s.find("</", i + 2)) {
    bool same = i + 2 + name.size() <= s.size();
    for (size_t k = 0; same && k < name.size(); ++k) same = lowerAscii(s[i + 2 + k]) == name[k];
    if (same) return i;
  }
  return s.size();
}

}  // namespace

std::string prepareHtml(std::string_view s) {
  std::string out;
  bool cutting = false;  // `out` holds the text so far once a tag was dropped
  size_t copied = 0;
  int depth = 0;
  size_t i = 0;
  while ((i = s.find('<', i)) != std::string_view::npos) {
    if (s.substr(i, 4) == "<!--") {
      const size_t end = s.find("-->", i + 4);
      i = end == std::string_view::npos ? s.size() : end + 3;
      continue;
    }
    const bool closing = i + 1 < s.size() && s[i + 1] == '/';
    size_t n = i + (closing ? 2 : 1);
    std::string name;
    while (n < s.size() && nameChar(s[n]) && name.size() < 16) name += lowerAscii(s[n++]);
    if (name.empty()) {
      ++i;
      continue;
    }
    const size_t end = tagEnd(s, n);
    if (closing) {
      if (!uncounted(name) && depth > 0) --depth;
      i = end;
      continue;
    }
    const bool selfClosed = end >= 2 && s[end - 2] == '/';
    if (!uncounted(name) && !selfClosed) {
      if (depth >= kHtmlMaxDepth && !rawText(name)) {
        if (!cutting) out.reserve(s.size());
        out.append(s.substr(copied, i - copied));
        copied = end;
        cutting = true;
        i = end;
        continue;
      }
      ++depth;
    }
    if (!rawText(name)) {
      i = end;
      continue;
    }
    const size_t close = findEndTag(s, end, name);
    if (unread(name) && close > end) {
      if (!cutting) out.reserve(s.size());
      out.append(s.substr(copied, end - copied));
      copied = close;
      cutting = true;
    }
    i = close;
  }
  if (!cutting) return std::string(s);
  out.append(s.substr(copied));
  return out;
}

namespace {

using Block = std::unique_ptr<char[]>;
constexpr size_t kArenaBlock = 1 << 20;

// Blocks of parses that are done, kept for the next one: a fresh block costs
// a page fault for every page the parser touches, an eighth of a large page's
// parse time. At most 64 MiB are kept.
class BlockPool {
 public:
  static constexpr size_t kKept = 64;

  Block take() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        Block b = std::move(free_.back());
        free_.pop_back();
        return b;
      }
    }
    return std::make_unique_for_overwrite<char[]>(kArenaBlock);
  }
  void give(std::vector<Block>& blocks) {
    std::lock_guard lock(mu_);
    for (Block& b : blocks) {
      if (free_.size() >= kKept) break;
      free_.push_back(std::move(b));
    }
  }

 private:
  std::mutex mu_;
  std::vector<Block> free_;
};

BlockPool& blockPool() {
  static BlockPool* pool = new BlockPool;  // never destroyed: parses may run while the program ends
  return *pool;
}

}  // namespace

// The parser allocates and frees many small pieces; from one arena that is
// released at once this takes a fraction of the time, and no walk over a
// deep tree is needed to free it.
struct HtmlDocument::Arena {
  static constexpr size_t kBlock = kArenaBlock;
  std::vector<Block> blocks;   // of kBlock bytes, back to the pool when done
  std::vector<Block> large;    // pieces above a quarter block, each its own
  char* next = nullptr;
  size_t left = 0;

  ~Arena() { blockPool().give(blocks); }

  void* take(size_t size) {
    size = (size + 15) & ~size_t{15};
    if (size > kBlock / 4) {  // a large piece gets a block of its own; the open block stays
      large.push_back(std::make_unique_for_overwrite<char[]>(size));
      return large.back().get();
    }
    if (size > left) {
      blocks.push_back(blockPool().take());
      next = blocks.back().get();
      left = kBlock;
    }
    void* p = next;
    next += size;
    left -= size;
    return p;
  }
  static void* allocate(void* self, size_t size) { return static_cast<Arena*>(self)->take(size); }
  static void release(void*, void*) {}
};

HtmlDocument::HtmlDocument(std::unique_ptr<Arena> arena, GumboOutput* output)
    : arena_(std::move(arena)), output_(output) {}
HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

HtmlDocument parseHtml(std::string_view html) {
  const std::string limited = prepareHtml(html);
  auto arena = std::make_unique<HtmlDocument::Arena>();
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &HtmlDocument::Arena::allocate;
  options.deallocator = &HtmlDocument::Arena::release;
  options.userdata = arena.get();
  options.max_errors = 0;  // the errors are never read
  GumboOutput* output = gumbo_parse_with_options(&options, limited.data(), limited.size());
  return HtmlDocument(std::move(arena), output);
}

}  // namespace varnix
