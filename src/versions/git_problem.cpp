/*
 * Maps git's English failure output to German user texts, and reduces a remote address to a short
 * form plus an optional web link. gitProblem scans kMarkers in order and answers with the first
 * marker found in the error text. GH013, a push GitHub refused, instead keeps git's own output
 * after a German lead line. cleanRemote rewrites scp-style addresses to https and then parses them
 * as a URL.
 */
#include "versions/git_problem.h"

#include <re2/re2.h>

#include <array>
#include <string_view>

#include "base/utf8.h"
#include "common/service_settings.h"
#include "model/http_client.h"

namespace varnix {

namespace {

// The length passed to cutEnd for git's GH013 output.
constexpr size_t kPushRefusalLimit = 800;

struct marker {
  std::string_view text;
  std::string_view words;
};

constexpr std::string_view kNewerThere = "Dort gibt es neuere Versionen. Hol sie zuerst mit „Herunterladen“.";
constexpr std::string_view kNotSignedIn = "Du bist nicht angemeldet. Verbinde zuerst dein GitHub-Konto.";
constexpr std::string_view kOffline = "Keine Verbindung. Bist du online?";

// Order decides: an error containing both "non-fast-forward" and "Permission to" gets kNewerThere,
// since the earlier marker wins.
constexpr std::array kMarkers{
    marker{"dubious ownership",
           "Dieser Ordner gehört einem anderen Benutzer. Git arbeitet darin aus Sicherheitsgründen nicht."},
    marker{"index.lock", "Ein anderes Git-Programm arbeitet gerade in diesem Ordner. Versuch es gleich noch einmal."},
    marker{"GH013", ""},
    marker{"non-fast-forward", kNewerThere},
    marker{"fetch first", kNewerThere},
    marker{"Repository not found", "Das Repository gibt es nicht, oder dein GitHub-Konto darf nicht hinein."},
    marker{"Authentication failed", "Die Anmeldung bei GitHub hat nicht geklappt. Verbinde dein Konto neu."},
    marker{"could not read Username", kNotSignedIn},
    marker{"terminal prompts disabled", kNotSignedIn},
    marker{"Permission to", "Dein GitHub-Konto darf in dieses Repository nicht schreiben."},
    marker{"Could not resolve host", kOffline},
    marker{"Failed to connect", kOffline},
};

}  // namespace

Error gitProblem(Error err) {
  const std::string& text = err.text();
  for (const marker& m : kMarkers) {
    if (text.find(m.text) == std::string::npos) continue;
    // GH013's empty words are never used; this branch answers for it.
    if (m.text == "GH013") {
      return Error(
          "GitHub hat das Hochladen abgelehnt, weil im Projekt ein Passwort oder Zugangsschlüssel steht.\n" +
          cutEnd(text, kPushRefusalLimit));
    }
    return Error(std::string(m.words));
  }
  // Output matching no marker passes through untouched.
  return err;
}

remoteView cleanRemote(const std::string& rawAddress) {
  if (rawAddress.empty()) return {};
  std::string address = rawAddress;
  static const RE2 scp(R"(^git@([\w.-]+):(.+?)(?:\.git)?/?$)");
  std::string host;
  std::string path;
  if (RE2::FullMatch(address, scp, &host, &path)) address = "https://" + host + "/" + path;

  // Anything before "@" in the authority is dropped, so user names or tokens never reach
  // shortForm; a query is captured and a fragment discarded.
  static const RE2 url(R"(^([A-Za-z][A-Za-z0-9+.-]*)://(?:[^@/?#]*@)?([^/?#]+)([^?#]*)(\?[^#]*)?(?:#.*)?$)");
  std::string scheme;
  std::string hostPort;
  std::string query;
  // A plain path such as "/srv/repo.git" has no scheme and lands here.
  if (!RE2::FullMatch(address, url, &scheme, &hostPort, &path, &query) || hostPort.empty()) {
    return {"eigener Ort", ""};
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.ends_with(".git")) path.resize(path.size() - 4);
  while (!path.empty() && path.back() == '/') path.pop_back();

  // The port stays in the short form, e.g. "example.org:8443/a/b".
  remoteView view{hostPort + path, ""};
  const std::string lowerHost = toLower(hostPort);
  // The configured GitHub web host counts as known too; an empty setting adds nothing.
  const std::string github = toLower(urlHostPort(serviceSettings().githubWeb));
  const bool knownHost = lowerHost == "github.com" || lowerHost == "gitlab.com" || lowerHost == "codeberg.org" ||
                         (!github.empty() && lowerHost == github);
  if (toLower(scheme) == "https" && knownHost) view.web = "https://" + hostPort + path + query;
  return view;
}

}  // namespace varnix
