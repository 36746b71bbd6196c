#pragma once
// Reading a whole file that may be at most a given size, into a buffer that
// is reused from file to file.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace varnix {

class SmallFileReader {
 public:
  // The file's bytes, valid until the next read; nothing when the file is
  // larger than `limit` bytes or cannot be opened or read.
  std::optional<std::string_view> read(const char* path, size_t limit);

 private:
  std::unique_ptr<char[]> buf_;
  size_t capacity_ = 0;
};

}  // namespace varnix
