/*
 * Generates a source-like project tree from a fixed seed and records in a stamp file that it is
 * finished, so later runs can reuse it. One Rng drives everything: makeWords builds a vocabulary
 * of syllable words, Writer turns them into lines of Go, JavaScript, TypeScript, Python, C-like or
 * Markdown text until a target size is reached, and Builder walks a fixed fan-out of folders,
 * writing 3 to 13 such files into each. Builder then adds binary-looking files, oversized logs and
 * files in skipped folders. It counts each file and byte through put, and ensureTree returns those
 * counts or reads them back from a matching stamp.
 */
#include "tree_gen.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace varnix::bench {

namespace fs = std::filesystem;

namespace {

// Bump when the layout changes so an older tree is built again.
constexpr std::string_view kLayout = "layout 3: 20x10x8x3 folders, 3-13 files, 10.5 KB mean";

// Deterministic 64-bit generator: each next() advances the state by a fixed step and scrambles it
// with shifts and multiplies, so one seed always yields the same sequence.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Takes the next value modulo n, so n must be nonzero and the result lies in 0..n-1.
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  bool chance(size_t percent) { return below(100) < percent; }

 private:
  uint64_t s_;
};

// Words built from syllables without "q", so the absent word can never appear.
std::vector<std::string> makeWords(Rng& rng, size_t count) {
  static constexpr std::array<std::string_view, 24> kParts = {
      "ba", "ce", "di", "fo", "gu", "ha", "ke", "li", "mo", "nu", "pa", "re",
      "si", "to", "vu", "wa", "ye", "zo", "an", "er", "in", "ol", "ut", "st"};
  std::vector<std::string> words;
  words.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string w;
    // Two to four syllables, so words run from 4 to 8 letters; repeated words are possible.
    const size_t n = 2 + rng.below(3);
    for (size_t j = 0; j < n; ++j) w += kParts[rng.below(kParts.size())];
    words.push_back(std::move(w));
  }
  return words;
}

// Holds only references, so the Rng and the word list must outlive it; Builder declares both
// before its writer, so they are constructed first.
class Writer {
 public:
  Writer(Rng& rng, const std::vector<std::string>& words) : rng_(rng), words_(words) {}

  const std::string& word() { return words_[rng_.below(words_.size())]; }
  std::string camel() {
    std::string w = word() + word();
    // Every syllable begins with a lowercase letter, so this shift uppercases the first letter:
    // "bace" + "li" becomes "Baceli".
    w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w;
  }

  // One line of code in the style of the file's language.
  void line(std::string& out, std::string_view ext, int& depth) {
    // Go indents with one tab per level, the other languages with four spaces per level.
    const std::string pad(static_cast<size_t>(depth) * (ext == ".go" ? 1 : 4), ext == ".go" ? '\t' : ' ');
    // Out of 20 kinds, Markdown gets 1 heading, 1 blank line and 18 prose lines; code gets 2
    // openers, 2 closers, 3 comments, 2 ifs, 2 constants and 9 calls.
    const size_t kind = rng_.below(20);
    if (ext == ".md") {
      if (kind == 0) out += "## " + camel() + " " + word() + "\n";
      else if (kind == 1) out += "\n";
      else out += word() + " " + word() + " " + word() + " " + word() + " " + word() + " " + word() + ".\n";
      return;
    }
    // Nesting stops at three levels: at depth 3, kinds 0 and 1 fall through to the closer, and at
    // depth 0, kinds 2 and 3 become comments.
    if (kind < 2 && depth < 3) {
      if (ext == ".py") out += pad + "def " + word() + "_" + word() + "(" + word() + ", " + word() + "):\n";
      else if (ext == ".go") out += pad + "func " + camel() + "(" + word() + " int) error {\n";
      else if (ext == ".js" || ext == ".ts") out += pad + "function " + word() + camel() + "(" + word() + ") {\n";
      else out += pad + "int " + word() + "_" + word() + "(const " + camel() + "& " + word() + ") {\n";
      ++depth;
    } else if (kind < 4 && depth > 0) {
      // Each closer writes a return line, which puts kCommonWord into every code file that closes
      // a function, and it adds a brace except in Python.
      --depth;
      const std::string inner(static_cast<size_t>(depth) * (ext == ".go" ? 1 : 4), ext == ".go" ? '\t' : ' ');
      out += inner + "    return " + word() + ";\n";
      if (ext != ".py") out += inner + "}\n";
    } else if (kind < 7) {
      out += pad + "// " + word() + " " + word() + " " + word() + " " + word() + "\n";
    } else if (kind < 9) {
      out += pad + "if (" + word() + " != " + word() + ") " + word() + "." + camel() + "();\n";
    } else if (kind < 11) {
      out += pad + "const " + word() + " = \"" + word() + " " + word() + "\";\n";
    } else {
      out += pad + word() + "." + camel() + "(" + word() + ", " + word() + ", " + std::to_string(rng_.below(1000)) + ");\n";
    }
  }

  std::string file(std::string_view ext, size_t bytes) {
    std::string out;
    out.reserve(bytes + 200);
    int depth = 0;
    while (out.size() < bytes) line(out, ext, depth);
    return out;
  }

 private:
  Rng& rng_;
  const std::vector<std::string>& words_;
};

void writeBytes(const fs::path& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  size_t done = 0;
  // write may take only part of the data, so the loop resumes from done; a zero or negative result
  // closes the descriptor and throws.
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path.string());
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// File sizes around a mean of 10.5 KB, a long tail of larger ones.
size_t fileSize(Rng& rng) {
  // 40% of files get 1000-5999 bytes, 40% get 6000-17999, 17% get 14000-29999 and 3% get
  // 30000-89999.
  const size_t roll = rng.below(100);
  if (roll < 40) return 1000 + rng.below(5000);
  if (roll < 80) return 6000 + rng.below(12000);
  if (roll < 97) return 14000 + rng.below(16000);
  return 30000 + rng.below(60000);
}

struct Builder {
  // A fixed seed and a fixed call order produce the same tree on every build.
  Rng rng{42};
  std::vector<std::string> words = makeWords(rng, 3000);
  Writer writer{rng, words};
  TreeFacts facts;

  void put(const fs::path& path, std::string_view data) {
    writeBytes(path, data);
    ++facts.files;
    facts.bytes += data.size();
  }

  void folder(const fs::path& dir, size_t level) {
    // Fan-out by level: src holds 20 folders, each of those 10, then 8, then 3, so 1 + 20 + 200 +
    // 1600 + 4800 = 6621 folders; level 4 has no subfolders.
    static constexpr std::array<size_t, 4> kSubfolders = {20, 10, 8, 3};
    // .go and .js appear twice, so each has a 2/9 chance of being picked, the others 1/9.
    static constexpr std::array<std::string_view, 9> kExts = {".go", ".js", ".ts", ".py", ".cpp", ".h", ".md", ".go", ".js"};
    fs::create_directories(dir);
    const size_t files = 3 + rng.below(11);
    for (size_t i = 0; i < files; ++i) {
      const std::string_view ext = kExts[rng.below(kExts.size())];
      // The index suffix keeps sibling names distinct even when the random words repeat.
      put(dir / (writer.word() + "_" + std::to_string(i) + std::string(ext)), writer.file(ext, fileSize(rng)));
    }
    if (level < kSubfolders.size()) {
      for (size_t i = 0; i < kSubfolders[level]; ++i) folder(dir / (writer.word() + std::to_string(i)), level + 1);
    }
  }

  void specials(const fs::path& root) {
    // Binary files: a zero byte near the start, then text that would match.
    for (int i = 0; i < 20; ++i) {
      const fs::path dir = root / ("asset" + std::to_string(i));
      fs::create_directories(dir);
      // The explicit length of 16 is needed because the literal holds zero bytes that would
      // otherwise end it early.
      std::string data("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
      data += writer.file(".js", 40000);
      put(dir / "picture.png", data);
    }
    // Text files above the size limit, full of the common word.
    fs::create_directories(root / "logs");
    // 3u << 20 is 3,145,728 bytes per log, written in Go style, so the logs are full of return
    // lines.
    for (int i = 0; i < 10; ++i) put(root / "logs" / ("big" + std::to_string(i) + ".log"), writer.file(".go", 3u << 20));
    // Folders the walk leaves out.
    for (std::string_view skipped : {"node_modules", ".git", "__pycache__"}) {
      for (int i = 0; i < 100; ++i) {
        // i % 10 spreads each skipped folder's 100 files over ten pkg folders, ten files each.
        const fs::path dir = root / std::string(skipped) / ("pkg" + std::to_string(i % 10));
        fs::create_directories(dir);
        put(dir / ("index" + std::to_string(i) + ".js"), writer.file(".js", 8000));
      }
    }
  }
};

}  // namespace

TreeFacts ensureTree(const fs::path& root) {
  // Beside the tree, so that both searchers see the generated files only.
  const fs::path stamp = root.string() + ".stamp";
  {
    std::ifstream in(stamp);
    std::string layout;
    TreeFacts facts;
    // The tree is reused only if the first line equals kLayout and both counts parse; a missing
    // stamp, an older layout or damaged numbers lead to a rebuild.
    if (std::getline(in, layout) && layout == kLayout && (in >> facts.files >> facts.bytes)) return facts;
  }
  std::error_code ec;
  // Uses the error_code overload, so a root that does not exist yet does not throw.
  fs::remove_all(root, ec);
  fs::create_directories(root);
  Builder b;
  b.folder(root / "src", 0);
  b.specials(root);
  // The stamp is written only after both build steps return, so a build cut short leaves no
  // matching stamp and is redone on the next run.
  std::ofstream out(stamp);
  out << kLayout << "\n" << b.facts.files << " " << b.facts.bytes << "\n";
  return b.facts;
}

}  // namespace varnix::bench
