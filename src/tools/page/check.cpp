/*
 * Implements the check_page tool. It finds a browser and decides whether the target is a project
 * file or a local address. It asks for permission before any server or browser starts. Project
 * files are served through a ProjectServer, and the resulting address goes to inspectPage under
 * the kPageCheckLimit bound. The findings become the report text, and the screenshot joins the
 * toolbox's pictures.
 */
#include "tools/page/check.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/base64.h"
#include "base/trim.h"
#include "platform/process_path.h"
#include "tools/permission.h"
#include "preview/project_server.h"
#include "tools/toolbox.h"

namespace varnix {

std::string findBrowser() {
  // Names are tried in this order, and the first one found on the search path wins.
  for (const char* name : {"chromium", "google-chrome", "microsoft-edge"}) {
    if (std::string found = findProgram(name); !found.empty()) return found;
  }
  return "";
}

bool fileExists(const std::string& path) {
  struct stat st {};
  // lstat rather than stat: a symbolic link is not itself a regular file, so a link to a file is
  // refused too.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isLocalPage(std::string_view address) {
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  const std::string text(address);
  // Any scheme is accepted by the parser, so the scheme comparison below decides, not a parse
  // error.
  bool ok = curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  // Gives "" when the part is absent or unreadable, so a missing user or password counts as empty.
  auto part = [&](CURLUPart which) {
    char* p = nullptr;
    std::string out;
    if (curl_url_get(u, which, &p, 0) == CURLUE_OK) {
      out = p;
      curl_free(p);
    }
    return out;
  };
  if (ok) {
    const std::string scheme = part(CURLUPART_SCHEME);
    std::string host = part(CURLUPART_HOST);
    // Lower-casing lets "LOCALHOST" match. The IPv6 loopback is compared in its bracketed form.
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ok = (scheme == "http" || scheme == "https") && part(CURLUPART_USER).empty() &&
         part(CURLUPART_PASSWORD).empty() && (host == "localhost" || host == "127.0.0.1" || host == "[::1]");
  }
  // Reached on every path after curl_url succeeded, so the handle is always freed.
  curl_url_cleanup(u);
  return ok;
}

Result<std::string> checkPage(Toolbox& tb, const Context& ctx, std::string_view rawPath, std::string_view rawClick,
                              int64_t waitSeconds) {
  const std::string path(trimSpace(rawPath));
  const std::string click(trimSpace(rawClick));
  const std::string browser = findBrowser();
  if (browser.empty()) return fail("Kein Edge oder Chrome gefunden, die Seite lässt sich nicht prüfen");
  // An empty path checks the project's index.html.
  const std::string target = path.empty() ? "index.html" : path;

  const bool projectFile = target.find("://") == std::string::npos;
  std::string file;
  if (projectFile) {
    auto absolute = tb.resolve(target);
    if (!absolute) return fail(absolute.error());
    if (!fileExists(*absolute)) return fail(target + " gibt es im Projekt nicht");
    file = *absolute;
  } else if (!isLocalPage(target)) {
    return fail(
        "check_page öffnet nur Projektdateien und Adressen auf diesem PC (localhost). Für andere Seiten web_fetch "
        "verwenden");
  }

  PermRequest request;
  request.Kind = "page";
  request.Title = "Seite unsichtbar öffnen und prüfen";
  request.Command = click.empty() ? target : target + "\nKlickt auf: " + click;
  if (auto allowed = tb.permit("seite", request); !allowed) return fail(allowed.error());

  std::unique_ptr<ProjectServer> server;
  std::string address = target;
  std::string root;
  if (projectFile) {
    // A server runs only for project files. The browser then gets the server's address for the
    // file's project-relative path, and `root` lets the report name scripts by that path.
    auto started = ProjectServer::start(tb.Root);
    if (!started) return fail(started.error());
    server = std::move(*started);
    address = server->address(tb.rel(file));
    root = server->base();
  }

  const Context limited = ctx.withTimeout(kPageCheckLimit);
  // For example, a wait of 0 becomes 2 seconds and 45 becomes 20.
  const auto wait = std::chrono::seconds(std::clamp<int64_t>(waitSeconds, 2, 20));
  auto found = inspectPage(limited, browser, address, click, wait, root);
  if (!found) {
    // Only when the caller's context is still live but the limited one ended is the cause the time
    // limit, not a cancel from outside.
    if (!ctx.done() && limited.done()) {
      return fail("Die Seite hat nach einer Minute nicht reagiert. Vielleicht hängt sie in einer Endlosschleife");
    }
    return fail(found.error());
  }
  if (!found->shot.empty()) tb.addPic("data:image/jpeg;base64," + base64Encode(found->shot));
  return reportText(*found);
}

}  // namespace varnix
