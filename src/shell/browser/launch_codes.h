#pragma once
// One-time start codes: an address with a code opens the pages once and hands
// them the token, so the token itself never stands on a command line (the
// desktop's opener and the browser it starts are visible to every local user).
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace varnix {

class LaunchCodes {
 public:
  // A fresh code (64 hex digits); the oldest unused one lapses beyond kKept.
  std::string issue();
  // True once for each issued code; it is spent afterwards.
  bool redeem(std::string_view code);

  static constexpr size_t kKept = 8;

 private:
  std::mutex mu_;
  std::deque<std::string> open_;
};

}  // namespace varnix
