/*
 * Reaches GitHub in two ways. credential runs `git credential` in the data folder with a request
 * for the configured web host and reads back username and password lines. githubCall sends one
 * authorised REST request to the configured API address and returns the parsed JSON of a 2xx
 * answer. Both check their address with checkGitHubAddress first. REST failures carry the HTTP
 * status as a githubError payload, which githubStatus reads back.
 */
#include "versions/github_api.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "versions/github_address.h"
#include "base/utf8.h"
#include "common/service_settings.h"
#include "model/http_client.h"
#include "platform/data_dir.h"
#include "tools/git/git.h"

namespace varnix {

namespace {

// The credential call gets a far longer limit than an ordinary REST call.
constexpr std::chrono::seconds kSignInLimit{300};
constexpr std::chrono::seconds kCallLimit{30};
// Caps the answer body read from GitHub at 1 MiB.
constexpr size_t kBodyLimit = 1048576;
constexpr size_t kMessageLimit = 200;

}  // namespace

// Returns 0 when the error carries no githubError payload.
int githubStatus(const Error& err) {
  const githubError* e = err.payload<githubError>();
  return e == nullptr ? 0 : e->status;
}

Result<credentials> credential(const Context& ctx, const std::string& action, const credentials& given) {
  const std::filesystem::path data = dataDir();
  std::error_code ec;
  std::filesystem::create_directories(data, ec);
  if (ec) return fail(Error(fmt::format("Der Datenordner lässt sich nicht anlegen: {}", ec.message())));
  ::chmod(data.c_str(), 0700);

  const std::string web = serviceSettings().githubWeb;
  // git hands the access to this host on every push.
  if (auto safe = checkGitHubAddress(web); !safe) return fail(safe.error());
  const std::string scheme = web.substr(0, web.find("://"));
  // Builds git's credential format: key=value lines closed by an empty line. The host comes with
  // its port as urlHostPort yields it.
  std::string input = "protocol=" + scheme + "\nhost=" + urlHostPort(web) + "\n";
  if (!given.user.empty()) input += "username=" + given.user + "\n";
  if (!given.password.empty()) input += "password=" + given.password + "\n";
  input += "\n";

  auto out = runGit(ctx, data.string(), kSignInLimit, input, {"credential", action});
  if (!out) {
    const std::string& why = out.error().text();
    // Cancellation and missing git keep their own errors; every other failure becomes one general
    // message.
    if (why == "Git wurde abgebrochen" || why == kGitMissing) return fail(out.error());
    return fail("Die Anmeldung bei GitHub wurde abgebrochen oder hat nicht geklappt.");
  }
  // Starts from the given values, so lines the helper does not return keep what was passed in.
  credentials got = given;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    // 9 is the length of both "username=" and "password=".
    if (line.starts_with("username=")) got.user = line.substr(9);
    if (line.starts_with("password=")) got.password = line.substr(9);
  }
  return got;
}

Result<json> githubCall(const Context& parent, const std::string& method, const std::string& path,
                        const std::string& token, const std::optional<json>& body) {
  if (auto safe = checkGitHubAddress(serviceSettings().githubAPI); !safe) return fail(safe.error());
  const Context ctx = parent.withTimeout(kCallLimit);
  HttpRequest req;
  req.method = method;
  req.url = serviceSettings().githubAPI + path;
  if (body) {
    req.body = body->dump();
    req.setHeader("Content-Type", "application/json");
  }
  req.setHeader("Authorization", "Bearer " + token);
  req.setHeader("Accept", "application/vnd.github+json");
  req.setHeader("X-GitHub-Api-Version", "2022-11-28");
  req.setHeader("User-Agent", "varnix");

  // A single client is shared by every call and created on first use.
  static HttpClient client;
  auto resp = client.send(ctx, req);
  // A failed send or read is reported with a fixed message, and the underlying error is dropped.
  if (!resp) return fail("GitHub ist gerade nicht erreichbar.");
  auto bytes = resp->readUpTo(kBodyLimit);
  if (!bytes) return fail("Die Verbindung zu GitHub ist abgerissen.");
  const int status = resp->status();
  if (status >= 200 && status < 300) {
    // Parses without exceptions; malformed JSON yields a discarded value.
    json answer = json::parse(*bytes, nullptr, false);
    if (answer.is_discarded()) return fail("GitHub hat unerwartet geantwortet.");
    return answer;
  }
  std::string message;
  // The message comes from the body's "message" member when the body is a JSON object; otherwise
  // it stays empty.
  if (json answer = json::parse(*bytes, nullptr, false); answer.is_object()) {
    message = memberString(answer, "message").value_or("");
  }
  return fail(Error(fmt::format("GitHub meldet Fehler {}: {}", status, firstLine(message, kMessageLimit)))
                  .withPayload(githubError{status}));
}

}  // namespace varnix
