/*
 * Finds in free text the first http or https address that names this machine and normalises it for
 * display. localAddress scans with a case-insensitive pattern for tokens running from the scheme
 * to whitespace, a quote or an angle bracket, and passes each to asLocal. asLocal strips trailing
 * punctuation, splits scheme, host, optional port and the rest, and accepts only hosts in
 * kLocalHosts. The first accepted token wins; scheme and host are lowercased, port and path kept
 * as written.
 */
#include "tools/background/url.h"

#include <re2/re2.h>

#include <array>
#include <optional>

#include "base/utf8.h"

namespace varnix {

namespace {

// A host as it may be written in a URL and the name put in its place.
struct KnownHost {
  std::string_view written;
  std::string_view shown;
};

constexpr std::array<KnownHost, 7> kLocalHosts = {{
    {"localhost", "localhost"},
    {"127.0.0.1", "127.0.0.1"},
    {"0.0.0.0", "localhost"},
    {"[::1]", "localhost"},
    {"[::]", "localhost"},
    {"[0:0:0:0:0:0:0:1]", "localhost"},
    {"[0:0:0:0:0:0:0:0]", "localhost"},
}};

// `url` when it points at this machine, with the host as it is shown.
std::optional<std::string> asLocal(std::string_view url) {
  // Punctuation closing a sentence or a bracket around the address is not part of it.
  while (!url.empty() && std::string_view(".,;:!?)]}").find(url.back()) != std::string_view::npos) {
    url.remove_suffix(1);
  }
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = url.substr(0, schemeEnd);
  std::string_view rest = url.substr(schemeEnd + 3);

  size_t hostEnd = 0;
  // A bracketed IPv6 host includes its closing bracket, so "[::1]:5173" gives host "[::1]"; an
  // unclosed bracket rejects the token.
  if (rest.starts_with('[')) {
    hostEnd = rest.find(']');
    if (hostEnd == std::string_view::npos) return std::nullopt;
    ++hostEnd;
  } else {
    // The host ends at the first port, path, query or fragment sign, or at the end of the token.
    hostEnd = std::min(rest.find_first_of(":/?#"), rest.size());
  }
  // Lowercased so that "LOCALHOST" matches the table.
  const std::string host = toLower(rest.substr(0, hostEnd));
  rest.remove_prefix(hostEnd);

  std::string_view shown;
  for (const KnownHost& known : kLocalHosts) {
    if (host == known.written) shown = known.shown;
  }
  if (shown.empty()) return std::nullopt;

  std::string_view port;
  if (rest.starts_with(':')) {
    // The count includes the colon: ":8080" gives 5, while a lone colon gives 1 and rejects the
    // token.
    size_t digits = 1;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 1) return std::nullopt;
    port = rest.substr(0, digits);
    rest.remove_prefix(digits);
  }
  // Anything else right after the host means another host, such as localhost.example.org.
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;

  std::string out = toLower(scheme);
  out += "://";
  out += shown;
  out += port;
  out += rest;
  return out;
}

}  // namespace

std::string localAddress(std::string_view text) {
  // Built once on first use and shared by later calls.
  static const RE2 token(R"((?i)(https?://[^\s"'<>]+))");
  re2::StringPiece input(text.data(), text.size());
  std::string found;
  // Each match consumes the input up to its end, so the next search starts after it.
  while (RE2::FindAndConsume(&input, token, &found)) {
    if (auto local = asLocal(found)) return *local;
  }
  return {};
}

}  // namespace varnix
