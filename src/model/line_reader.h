#pragma once
// Splits a streamed body into lines as they arrive, without holding more than
// the line being read and one network piece.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace varnix {

class LineReader {
 public:
  static constexpr size_t kStartSize = 64 * 1024;
  static constexpr size_t kMaxLine = 16 * 1024 * 1024;

  // Appends the next piece of the body to its argument and returns its size;
  // 0 at the end of the body (an HTTP response's `read`).
  using Pull = std::function<Result<size_t>(std::string&)>;

  explicit LineReader(Pull pull, size_t maxLine = kMaxLine);

  // The next line without its line break ("\n" or "\r\n"), valid until the
  // next call; nothing at the end of the body. A last line without a break
  // counts. Fails when the body breaks off or a line grows beyond the limit.
  Result<std::optional<std::string_view>> next();

 private:
  Pull pull_;
  size_t maxLine_;
  std::string buf_;
  size_t start_ = 0;  // first byte not yet handed out
  size_t scan_ = 0;   // bytes before this hold no line break
  bool ended_ = false;
};

}  // namespace varnix
