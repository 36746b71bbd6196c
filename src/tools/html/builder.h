#pragma once
// How a tree is built from HTML's tokens, as browsers do: the stack of open
// elements, the list of formatting elements that reopen after a misnested
// end tag, and the insertion modes. Only the parser's own files use this.
#include <array>
#include <bit>
#include <string_view>
#include <vector>

#include "tools/html/tokenizer.h"
#include "tools/html/tree.h"

namespace varnix {

// A set of tags, for the many rules that name a few of them.
class HtmlTags {
 public:
  constexpr HtmlTags(std::initializer_list<HtmlTag> tags) {
    for (HtmlTag t : tags) bits_[static_cast<unsigned>(t) / 64] |= uint64_t{1} << (static_cast<unsigned>(t) % 64);
  }
  constexpr bool has(HtmlTag t) const {
    return (bits_[static_cast<unsigned>(t) / 64] >> (static_cast<unsigned>(t) % 64) & 1) != 0;
  }
  // Whether `pred` holds for one of the tags.
  template <class Pred>
  bool any(Pred pred) const {
    for (unsigned word = 0; word < 2; ++word) {
      for (uint64_t bits = bits_[word]; bits != 0; bits &= bits - 1) {
        if (pred(static_cast<HtmlTag>(word * 64 + static_cast<unsigned>(std::countr_zero(bits))))) return true;
      }
    }
    return false;
  }

 private:
  uint64_t bits_[2] = {0, 0};
};
static_assert(static_cast<unsigned>(HtmlTag::Xmp) < 128);

// What belongs in a page's head, wherever it stands.
inline constexpr HtmlTags kHtmlHeadOnly = {HtmlTag::Base,     HtmlTag::Basefont, HtmlTag::Bgsound, HtmlTag::Link,
                                           HtmlTag::Meta,     HtmlTag::Noframes, HtmlTag::Script,  HtmlTag::Style,
                                           HtmlTag::Template, HtmlTag::Title};

class HtmlBuilder {
 public:
  explicit HtmlBuilder(std::string_view html);
  HtmlTree build();

 private:
  enum class Mode : uint8_t {
    Initial, BeforeHtml, BeforeHead, InHead, AfterHead, InBody, InTable, InCaption, InColumnGroup, InTableBody,
    InRow, InCell, InSelect, InSelectInTable, InFrameset,
  };
  enum class Scope : uint8_t { Default, ListItem, Button, Table, Select };
  struct Place {
    uint32_t parent;
    uint32_t before;
  };

  // Each mode's rules return true when the token is to be processed again
  // (in the mode they switched to, or as another token).
  void process(HtmlToken& t);
  bool step(Mode m, HtmlToken& t);
  bool initial(HtmlToken& t);
  bool beforeHtml(HtmlToken& t);
  bool beforeHead(HtmlToken& t);
  bool inHead(HtmlToken& t);
  bool afterHead(HtmlToken& t);
  bool inBody(HtmlToken& t);
  bool bodyStart(HtmlToken& t);
  bool bodyEnd(HtmlToken& t);
  void bodyText(HtmlSpan text);
  void anyOtherEnd(const HtmlToken& t);
  bool adoption(HtmlTag subject);
  bool inTable(HtmlToken& t);
  bool inCaption(HtmlToken& t);
  bool inColumnGroup(HtmlToken& t);
  bool inTableBody(HtmlToken& t);
  bool inRow(HtmlToken& t);
  bool inCell(HtmlToken& t);
  bool inSelect(HtmlToken& t);
  bool inSelectInTable(HtmlToken& t);
  bool inFrameset(HtmlToken& t);
  bool foreignRules(const HtmlToken& t) const;
  bool inForeign(HtmlToken& t);

  // The stack and the tree.
  uint32_t current() const { return stack_.back(); }
  const HtmlNode& node(uint32_t id) const { return tree_[id]; }
  bool is(uint32_t id, HtmlTag tag) const;
  bool isAny(uint32_t id, HtmlTags tags) const;
  bool special(uint32_t id) const;
  bool sameName(uint32_t id, const HtmlToken& t) const;
  bool inScope(HtmlTags tags, Scope scope = Scope::Default) const;
  bool nodeInScope(uint32_t id) const;
  bool templateOpen() const;
  bool hiddenInput(const HtmlToken& t) const;
  static constexpr size_t kTagSlots = 128;
  static constexpr size_t kNameSlots = 256;
  size_t countSlot(const HtmlNode& n) const;
  static size_t nameSlot(std::string_view name);
  void setOpen(uint32_t id, bool open);
  bool anyOpen(HtmlTags tags) const;
  void push(uint32_t id);
  void pop();
  void popUntil(HtmlTags tags);
  void removeFromStack(uint32_t id);
  void impliedEndTags(HtmlTag except = HtmlTag::Other);
  void closeP();
  void closeCell();
  void clearStackTo(HtmlTags tags);
  void resetMode();

  uint32_t element(HtmlTag tag, std::string_view name, const std::vector<HtmlAttribute>& attrs, HtmlSpace space);
  uint32_t clone(uint32_t id);
  Place place(uint32_t target) const;
  uint32_t insert(const HtmlToken& t, HtmlSpace space = HtmlSpace::Html);
  uint32_t insertTag(HtmlTag tag);
  void insertVoid(const HtmlToken& t);
  void insertText(HtmlSpan text);
  void rawTextElement(const HtmlToken& t, bool references);

  // The list of formatting elements.
  int formattingIndex(uint32_t id) const;
  void pushFormatting(uint32_t id);
  void reconstruct();
  void clearFormattingToMarker();

  HtmlTree tree_;
  HtmlTokenizer tokenizer_;
  std::vector<uint32_t> stack_;
  std::vector<uint32_t> formatting_;  // elements and markers
  std::array<uint32_t, kTagSlots + kNameSlots> openCount_{};  // open HTML elements by tag, other names by hash
  Mode mode_ = Mode::Initial;
  uint32_t head_ = kHtmlNone;
  uint32_t form_ = kHtmlNone;
  size_t cloneBudget_;
  bool quirks_ = false;
  bool framesetOk_ = true;
  bool foster_ = false;
  bool skipNewline_ = false;
  bool rawDone_ = false;
};

}  // namespace varnix
