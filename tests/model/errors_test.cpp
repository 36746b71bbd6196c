/*
 * Tests the error helpers. apiError turns an HTTP status and body into an Error whose text is
 * chosen first by the code in the body and then by the status; status 0 gives a text without an
 * HTTP number. retryable, contextFull, hordeTooLong, hordeFree and errorCode classify Errors by
 * payload, code and body text. localErr and accountErr wrap a cause in a fixed text, and root
 * still reaches that cause.
 */
#include "model/errors.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/json.h"
#include "model/http_client.h"

namespace varnix {
namespace {

using namespace std::chrono_literals;

// Builds {"error":{"message":…,"code":…}} with nlohmann::json. An empty code leaves the code
// member out, so body("x") carries only a message.
std::string body(std::string_view message, std::string_view code = "") {
  nlohmann::json e = {{"message", message}};
  if (!code.empty()) e["code"] = code;
  return nlohmann::json{{"error", e}}.dump();
}

TEST(ApiErrorText, ByCodeThenByStatus) {
  const std::string late =
      "Die AI Horde hat gerade nicht rechtzeitig geantwortet. Versuch es noch einmal oder wähl ein anderes Modell.";
  const std::string nobody = "Dieses Modell bietet in der AI Horde gerade niemand an. Wähl unten ein anderes Modell.";
  // A known code overrides the status, so KudosUpfront on 403 gets its own text instead of the
  // rejected-key text. An unknown code falls back to the status text with the message. A body that
  // is not JSON is trimmed and shown as it is, while a JSON body with an empty message is shown
  // whole.
  struct Case {
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {401, body("invalid key"), "API-Schlüssel abgelehnt (HTTP 401): invalid key"},
      {403, "  forbidden\n", "API-Schlüssel abgelehnt (HTTP 403): forbidden"},
      {402, body("Guthaben leer"), "Kein Guthaben mehr: Guthaben leer"},
      {0, "stream kaputt", "Server-Fehler: stream kaputt"},
      {500, R"({"error":{"message":""}})", R"(Server-Fehler HTTP 500: {"error":{"message":""}})"},
      {503, "\n", "Server-Fehler HTTP 503: "},
      {403, body("x", "KudosUpfront"),
       "Die Anfrage ist der AI Horde ohne angespartes Kudos zu groß. Stell in den Einstellungen einen kleineren Kontext "
       "ein, fang eine neue Sitzung an oder sammle Kudos, indem du selbst Rechenzeit spendest."},
      {0, body("x", "queue_unavailable"), late},
      {503, body("x", "FrontAtCapacity"), late},
      {500, body("x", "ChatRequestNoGeneration"), late},
      {404, body("x", "model_not_found"), nobody},
      {400, body("x", "no_worker_supports_limit"), nobody},
      {400, body("x", "SomethingElse"), "Server-Fehler HTTP 400: x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(apiError(c.status, c.body).text(), c.want);
  }
}

TEST(Retryable, ByCodeStatusAndKind) {
  // 500 and 400 are not retried unless the body carries a retried code. A plain Error with no
  // payload is retried, and so are localErr and accountErr wrappers, but a wrapped cancellation is
  // not, so the cause is looked through. A deadline is retried, while silence and a KeyHeldBack
  // payload are not.
  struct Case {
    const char* name;
    Error err;
    bool want;
  } cases[] = {
      {"503", apiError(503, "busy", 20s), true},
      {"429", apiError(429, "slow down"), true},
      {"502", apiError(502, ""), true},
      {"504", apiError(504, ""), true},
      {"500", apiError(500, "boom"), false},
      {"400", apiError(400, "bad"), false},
      {"stream code", apiError(0, body("x", "ChatRequestTimeout")), true},
      {"horde code on 400", apiError(400, body("x", "HordeUnavailable")), true},
      {"transport", Error("Keine Verbindung zu x möglich."), true},
      {"local", localErr("localhost:8081", Error("refused")), true},
      {"account", accountErr(Error("refused")), true},
      {"cancel", cancelledError(), false},
      {"wrapped cancel", accountErr(cancelledError()), false},
      {"deadline", deadlineError(), true},
      {"silence", silenceError(), false},
      {"key held back from a proxy", Error("Der Schlüssel ginge unverschlüsselt …").withPayload(KeyHeldBack{}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(retryable(c.err), c.want);
  }
}

TEST(ContextFull, ByBodyAndHordeCodes) {
  // contextFull matches context phrases regardless of case, and also in underscore form, but only
  // in API errors: a plain Error with the same words is not full. hordeTooLong holds only for
  // PromptExceedsContext and for a KudosUpfront message about prompt size; the message about
  // serving without kudos counts as neither.
  struct Case {
    Error err;
    bool full;
    bool tooLong;
  } cases[] = {
      {apiError(400, body("This model's maximum context length is 8192 tokens")), true, false},
      {apiError(400, body("bad request")), false, false},
      {apiError(400, R"({"error":{"code":400,"message":"the request exceeds the available context size","type":"exceed_context_size_error"}})"),
       true, false},
      {apiError(400, "Context Length exceeded"), true, false},
      {apiError(400, "CONTEXT_LENGTH"), true, false},
      {apiError(0, body("x", "PromptExceedsContext")), true, true},
      {apiError(403, body("We can only serve prompts of up to 4096 tokens", "KudosUpfront")), true, true},
      {apiError(403, body("We can only serve up to 512 tokens without kudos", "KudosUpfront")), false, false},
      {Error("context length"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.text());
    EXPECT_EQ(contextFull(c.err), c.full);
    EXPECT_EQ(hordeTooLong(c.err), c.tooLong);
  }
}

TEST(HordeFree, OnlyFromKudosUpfront) {
  // hordeFree reads the token count only from a KudosUpfront message. Another code, a message
  // without a number, or an error that is not from apiError all give 0.
  EXPECT_EQ(hordeFree(apiError(403, body("we can only serve up to 2048 tokens without kudos upfront", "KudosUpfront"))), 2048);
  EXPECT_EQ(hordeFree(apiError(403, body("we can only serve up to 2048 tokens without kudos", "Other"))), 0);
  EXPECT_EQ(hordeFree(apiError(403, body("no number here", "KudosUpfront"))), 0);
  EXPECT_EQ(hordeFree(Error("serve up to 2048 tokens without kudos")), 0);
}

TEST(ErrorCode, OnlyATextCodeInsideError) {
  // Only a string code under error counts; a numeric code or a body that is not JSON gives an
  // empty string.
  EXPECT_EQ(errorCode(apiError(400, body("x", "model_not_found"))), "model_not_found");
  EXPECT_EQ(errorCode(apiError(400, R"({"error":{"code":404}})")), "");
  EXPECT_EQ(errorCode(apiError(400, "not json")), "");
  EXPECT_EQ(errorCode(Error("plain")), "");
  // The payload stays reachable through a wrapping error.
  EXPECT_EQ(errorCode(Error::wrap("Schritt: %w", apiError(400, body("x", "UnknownChatModel")))), "UnknownChatModel");
}

TEST(TransportErrors, UnwrapToTheirCause) {
  // localErr keeps the host as given, brackets included, in both the text and the LocalErr
  // payload.
  const Error local = localErr("[::1]:8081", Error("refused"));
  EXPECT_EQ(local.text(), "Der Modell-Server auf [::1]:8081 ist nicht erreichbar. Läuft er, und ist der SSH-Tunnel noch offen?");
  ASSERT_NE(local.payload<LocalErr>(), nullptr);
  EXPECT_EQ(local.payload<LocalErr>()->host, "[::1]:8081");
  EXPECT_EQ(local.root().text(), "refused");
  const Error account = accountErr(Error("refused"));
  EXPECT_EQ(account.text(), "Der varnix-Dienst ist nicht erreichbar.");
  EXPECT_EQ(account.root().text(), "refused");
}

}  // namespace
}  // namespace varnix
