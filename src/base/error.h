#pragma once
// Errors are values: a German text for the user, a kind callers can test for,
// an optional typed payload and an optional wrapped cause.
#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace varnix {

enum class ErrorKind {
  Other,
  Cancelled,
  DeadlineExceeded,
  NotFound,
  NotRepository,
  // The user, or the mode the user chose, said no.
  Refused,
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, ErrorKind kind = ErrorKind::Other)
      : text_(std::move(text)), kind_(kind) {}

  const std::string& text() const { return text_; }
  ErrorKind kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps has the kind.
  bool is(ErrorKind kind) const;

  template <class T>
  Error&& withPayload(T value) && {
    payload_ = std::make_shared<const std::any>(std::move(value));
    return std::move(*this);
  }
  template <class T>
  Error& withPayload(T value) & {
    payload_ = std::make_shared<const std::any>(std::move(value));
    return *this;
  }

  // The first payload of type T in this error or its causes, or nullptr.
  template <class T>
  const T* payload() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->payload_) {
        if (const T* p = std::any_cast<T>(e->payload_.get())) return p;
      }
    }
    return nullptr;
  }

  // The innermost error of the chain.
  const Error& root() const;

  // `format` holds "%w" where the cause's text goes; the cause stays reachable.
  static Error wrap(std::string_view format, Error cause, ErrorKind kind = ErrorKind::Other);

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::Other;
  std::shared_ptr<const std::any> payload_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text, ErrorKind kind = ErrorKind::Other) {
  return std::unexpected<Error>(Error(std::move(text), kind));
}
inline std::unexpected<Error> fail(Error err) { return std::unexpected<Error>(std::move(err)); }

// An error from an errno value: "<what>: <system text>", the errno as payload.
struct Errno {
  int code = 0;
};
Error errnoError(std::string_view what, int code);

}  // namespace varnix
