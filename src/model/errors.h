#pragma once
// Failures of model servers as values the agent can act on, with German texts.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace varnix {

// The payload of an error answer of a model server (`apiError`).
struct ApiError {
  // HTTP status; for an error inside a stream its numeric code, else 0.
  int Status = 0;
  // The answer body (at most 4096 bytes), or the message of a stream error.
  std::string Body;
  // The server's "Retry-After" wait, 0 when absent.
  std::chrono::seconds RetryAfter{0};
};

// The payload of `localErr`: the host and port that could not be reached.
struct LocalErr {
  std::string host;
};
// The payload of `accountErr`.
struct AccountErr {};
// The payload of the silence error.
struct SilenceErr {};

inline constexpr std::string_view kSilenceText = "Das Modell hat zu lange nicht geantwortet";
inline constexpr std::string_view kBrokenOffText = "Die Verbindung zum Modell ist mitten in der Antwort abgerissen";

// The user text of an error answer.
std::string apiErrorText(const ApiError& e);
Error apiError(int status, std::string body, std::chrono::seconds retryAfter = std::chrono::seconds(0));
// The server on this machine is not reachable; unwraps to `err`.
Error localErr(std::string host, Error err);
// The home service is not reachable; unwraps to `err`.
Error accountErr(Error err);
// The server stayed silent for longer than the client's `idle`.
Error silenceError();

// The `ApiError` of an error, or nullptr.
const ApiError* apiErrorOf(const Error& err);
// The text "code" inside "error" of an error answer's body; "" otherwise.
std::string errorCode(const Error& err);
bool retryable(const Error& err);
bool contextFull(const Error& err);
// The free answer allowance of an AI Horde "KudosUpfront" error, else 0.
int64_t hordeFree(const Error& err);
// AI Horde refused the prompt as too long.
bool hordeTooLong(const Error& err);

}  // namespace varnix
