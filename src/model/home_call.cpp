/*
 * Sends one JSON request to the home service and turns the answer into a json value or an error.
 * The answer body is read up to 64 KiB, and the whole call runs under a 10-second context.
 */
#include "model/home_call.h"

#include "model/http_client.h"

namespace varnix {

namespace {

constexpr auto kHomeLimit = std::chrono::seconds(10);
constexpr size_t kHomeBodyLimit = 65536;

// The message of an error answer: "error"."message", names in any case.
std::string errorMessage(const std::string& body) {
  const json parsed = json::parse(body, nullptr, false);
  const json* err = findMember(parsed, "error");
  if (err == nullptr) return "";
  return memberString(*err, "message").value_or("");
}

}  // namespace

Result<json> homeCall(const Context& ctx, std::string_view method, std::string_view address, std::string_view token,
                      const std::optional<json>& body) {
  // Only the send and read use the limited context. The caller's ctx is checked on failure so that
  // its own cancellation comes back unwrapped, while a timeout or network failure gets the "not
  // reachable" text.
  const Context limited = ctx.withTimeout(kHomeLimit);
  HttpRequest req;
  req.method = method;
  req.url = address;
  if (body) req.body = marshalPlain(*body);
  req.setHeader("Content-Type", "application/json");
  req.setHeader("Accept", "application/json");
  if (!token.empty()) req.setHeader("Authorization", "Bearer " + std::string(token));

  // Calls are rare: a client of its own each, so no connection outlives the call.
  HttpClient http;
  auto res = http.send(limited, req);
  if (!res) {
    if (auto stopped = ctx.err()) return fail(std::move(*stopped));
    return fail(Error::wrap("Die Zentrale ist nicht erreichbar.", std::move(res.error())));
  }
  auto text = res->readUpTo(kHomeBodyLimit);
  if (!text) return fail(std::move(text.error()));
  const int status = res->status();
  if (status == 200) {
    // A status 200 whose body is empty or only whitespace gives a null json.
    if (text->find_first_not_of(" \t\r\n") == std::string::npos) return json();
    auto parsed = parseJson(*text);
    if (!parsed) return fail(Error::wrap("Die Antwort der Zentrale ist unlesbar: %w", std::move(parsed.error())));
    return parsed;
  }
  // Any status other than 200 fails; without a readable message the status number is named
  // instead.
  std::string msg = errorMessage(*text);
  if (msg.empty()) msg = "Die Zentrale meldet einen Fehler (HTTP " + std::to_string(status) + ").";
  return fail(Error(msg).withPayload(HomeError{status, msg}));
}

}  // namespace varnix
