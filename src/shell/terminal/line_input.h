#pragma once
// Lines read from a file descriptor (the terminal), with a way for another
// thread to end a read that waits.
#include <mutex>
#include <optional>
#include <string>

namespace varnix {

class LineInput {
 public:
  // Does not take ownership of `fd`.
  explicit LineInput(int fd);
  ~LineInput();
  LineInput(const LineInput&) = delete;
  LineInput& operator=(const LineInput&) = delete;

  // The next line without its line end; nothing at the end of the input or
  // once cancelled.
  std::optional<std::string> readLine();
  // Ends the waiting read and every later one. Any thread.
  void cancel();

 private:
  int fd_;
  int wake_[2] = {-1, -1};
  std::string buffer_;
  bool ended_ = false;
  std::mutex mu_;
  bool cancelled_ = false;
};

}  // namespace varnix
