/*
 * Turns error answers of model servers into German user texts and sorts failures for the caller.
 * apiError keeps status, body and Retry-After in an ApiError payload and builds its text with
 * apiErrorText. The query functions read that payload back through apiErrorOf, and each call
 * parses the body's "error"."code" again with codeOfBody. localErr, accountErr and silenceError
 * attach their own payload types, so callers tell these failures apart by payload rather than by
 * text.
 */
#include "model/errors.h"

#include <re2/re2.h>

#include <array>

#include "base/json.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "model/http_client.h"

namespace varnix {

namespace {

// The "error" member of a JSON body, or nullptr.
const json* errorMember(const json& body) {
  // Parsing without exceptions turns a broken body into a non-object value, so it ends here as
  // nullptr instead of throwing.
  if (!body.is_object()) return nullptr;
  auto it = body.find("error");
  return it != body.end() ? &*it : nullptr;
}

// Empty when the body is not JSON, has no "error" object, or its "code" is missing or not a
// string; a body such as {"error":"text"} also gives empty.
std::string codeOfBody(std::string_view body) {
  const json parsed = json::parse(body, nullptr, false);
  const json* e = errorMember(parsed);
  if (e == nullptr || !e->is_object()) return "";
  auto code = e->find("code");
  return code != e->end() && code->is_string() ? code->get<std::string>() : "";
}

// A linear scan; the lists hold five or six entries.
template <size_t N>
bool oneOf(std::string_view code, const std::array<std::string_view, N>& list) {
  for (auto c : list) {
    if (code == c) return true;
  }
  return false;
}

// Codes that mean the AI Horde did not answer in time; apiErrorText gives them the "try again"
// text.
constexpr std::array<std::string_view, 6> kHordeLate = {"FrontAtCapacity",    "HordeUnavailable",  "queue_unavailable",
                                                        "ChatRequestFaulted", "ChatRequestTimeout", "ChatRequestNoGeneration"};
// Codes that mean no worker offers the chosen model; apiErrorText asks for another model.
constexpr std::array<std::string_view, 5> kHordeNoModel = {"model_not_found", "UnknownChatModel", "no_eligible_worker",
                                                           "no_worker_supports_limit", "no_worker_supports_features"};
// The same six codes as kHordeLate in another order, so every code shown as "not in time" is also
// retried.
constexpr std::array<std::string_view, 6> kRetryCodes = {"ChatRequestTimeout", "ChatRequestFaulted", "ChatRequestNoGeneration",
                                                         "HordeUnavailable",   "FrontAtCapacity",    "queue_unavailable"};

}  // namespace

// The detail starts as the trimmed body and is replaced by "error"."message" when that is a
// non-empty string. The code-specific texts are checked before the status and win over it.
// Example: status 402 with {"error":{"message":"no credit"}} gives "Kein Guthaben mehr: no
// credit".
std::string apiErrorText(const ApiError& e) {
  std::string detail(trimSpace(e.Body));
  const json parsed = json::parse(e.Body, nullptr, false);
  if (const json* err = errorMember(parsed); err != nullptr && err->is_object()) {
    auto msg = err->find("message");
    if (msg != err->end() && msg->is_string() && !msg->get<std::string>().empty()) detail = msg->get<std::string>();
  }
  const std::string code = codeOfBody(e.Body);
  if (code == "KudosUpfront") {
    return "Die Anfrage ist der AI Horde ohne angespartes Kudos zu groß. Stell in den Einstellungen einen kleineren "
           "Kontext ein, fang eine neue Sitzung an oder sammle Kudos, indem du selbst Rechenzeit spendest.";
  }
  if (oneOf(code, kHordeLate)) {
    return "Die AI Horde hat gerade nicht rechtzeitig geantwortet. Versuch es noch einmal oder wähl ein anderes Modell.";
  }
  if (oneOf(code, kHordeNoModel)) return "Dieses Modell bietet in der AI Horde gerade niemand an. Wähl unten ein anderes Modell.";
  const std::string status = std::to_string(e.Status);
  // Status 0 marks an error inside a stream that had no numeric code.
  switch (e.Status) {
    case 0: return "Server-Fehler: " + detail;
    case 401:
    case 403: return "API-Schlüssel abgelehnt (HTTP " + status + "): " + detail;
    case 402: return "Kein Guthaben mehr: " + detail;
    default: return "Server-Fehler HTTP " + status + ": " + detail;
  }
}

// The ApiError is kept as the payload so retryable, contextFull and the Horde checks can read
// status and body later.
Error apiError(int status, std::string body, std::chrono::seconds retryAfter) {
  ApiError e{status, std::move(body), retryAfter};
  std::string text = apiErrorText(e);
  return Error(std::move(text)).withPayload(std::move(e));
}

// The host goes into the LocalErr payload, and wrap keeps `err` as the cause.
Error localErr(std::string host, Error err) {
  std::string text = "Der Modell-Server auf " + host + " ist nicht erreichbar. Läuft er, und ist der SSH-Tunnel noch offen?";
  return Error::wrap(text, std::move(err)).withPayload(LocalErr{std::move(host)});
}

Error accountErr(Error err) {
  return Error::wrap("Der varnix-Dienst ist nicht erreichbar.", std::move(err)).withPayload(AccountErr{});
}

Error silenceError() { return Error(std::string(kSilenceText)).withPayload(SilenceErr{}); }

const ApiError* apiErrorOf(const Error& err) { return err.payload<ApiError>(); }

std::string errorCode(const Error& err) {
  const ApiError* e = apiErrorOf(err);
  return e != nullptr ? codeOfBody(e->Body) : "";
}

// With an ApiError, retry when the code is in kRetryCodes or the status is 429, 502, 503 or 504; a
// plain 500 without such a code is not retried. Errors without that payload are retried unless
// they are a cancellation, carry KeyHeldBack or are the silence error.
bool retryable(const Error& err) {
  if (const ApiError* e = apiErrorOf(err)) {
    if (oneOf(errorCode(err), kRetryCodes)) return true;
    return e->Status == 429 || e->Status == 502 || e->Status == 503 || e->Status == 504;
  }
  return !err.is(ErrorKind::Cancelled) && err.payload<KeyHeldBack>() == nullptr && err.payload<SilenceErr>() == nullptr;
}

// A "KudosUpfront" answer counts as too long only when its body has the phrase about prompt size;
// without it, the answer only asks for kudos.
bool hordeTooLong(const Error& err) {
  const ApiError* e = apiErrorOf(err);
  if (e == nullptr) return false;
  const std::string code = codeOfBody(e->Body);
  return code == "PromptExceedsContext" ||
         (code == "KudosUpfront" && e->Body.find("serve prompts of up to") != std::string::npos);
}

// The body is lowered so that "Context Length" matches too. It is searched as a whole for any of
// the five marks, and otherwise the Horde check decides.
bool contextFull(const Error& err) {
  const ApiError* e = apiErrorOf(err);
  if (e == nullptr) return false;
  const std::string body = toLower(e->Body);
  for (std::string_view mark : {"context size", "context length", "context_length", "exceed_context", "maximum context"}) {
    if (body.find(mark) != std::string::npos) return true;
  }
  return hordeTooLong(err);
}

// Example: a "KudosUpfront" body containing "serve up to 512 tokens without kudos" gives 512. Any
// other code, or a body without that phrase, gives 0. The pattern is compiled once, on the first
// call.
int64_t hordeFree(const Error& err) {
  const ApiError* e = apiErrorOf(err);
  if (e == nullptr || codeOfBody(e->Body) != "KudosUpfront") return 0;
  static const RE2 pattern(R"(serve up to (\d+) tokens without kudos)");
  int64_t free = 0;
  if (!RE2::PartialMatch(e->Body, pattern, &free)) return 0;
  return free;
}

}  // namespace varnix
