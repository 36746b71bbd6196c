/*
 * Accepts a GitHub address only with "://", a host and an http or https scheme. Plain http is
 * accepted only for localhost or a loopback host. Each refusal quotes the address.
 */
#include "versions/github_address.h"

#include "base/utf8.h"
#include "model/http_client.h"
#include "model/local_servers.h"

namespace varnix {

Status checkGitHubAddress(std::string_view address) {
  const size_t schemeEnd = address.find("://");
  // Without "://" the whole address becomes the scheme, but the npos check below refuses it
  // anyway.
  const std::string scheme = toLower(address.substr(0, schemeEnd));
  const std::string host = toLower(urlHost(address));
  if (schemeEnd == std::string_view::npos || host.empty() || (scheme != "https" && scheme != "http")) {
    return fail("Die GitHub-Adresse " + std::string(address) + " ist ungültig. Beispiel: https://github.example.com");
  }
  if (scheme == "http" && host != "localhost" && !isLoopback(host)) {
    return fail("Die GitHub-Adresse " + std::string(address) +
                " muss mit https:// beginnen, sonst ginge dein Zugang lesbar durchs Netz.");
  }
  return {};
}

}  // namespace varnix
