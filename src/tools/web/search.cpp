/*
 * Runs the web_search tool. It trims the query, settles the provider from the toolbox's search
 * settings, passes the permission gate and calls the matching service. Up to kHitsShown hits are
 * then listed, numbered, after kWebNote. An unknown provider, or "konto" while the account search
 * is not ready, falls back to DuckDuckGo. Each shown field is made valid UTF-8 and has its
 * whitespace collapsed before it goes into the list.
 */
#include <fmt/format.h>

#include "base/trim.h"
#include "base/utf8.h"
#include "common/service_settings.h"
#include "tools/permission.h"
#include "tools/toolbox.h"
#include "tools/web/search_services.h"
#include "tools/web/web_tools.h"

namespace varnix {

namespace {

constexpr size_t kHitsShown = 8;
constexpr size_t kSnippetLimit = 400;

// An empty name marks an unknown provider; webSearch relies on this to pick a fallback.
std::string providerName(std::string_view provider) {
  if (provider == "duckduckgo") return "DuckDuckGo";
  if (provider == "searxng") return "SearXNG";
  if (provider == "brave") return "Brave";
  if (provider == "konto") return "deinem varnix-Konto";
  return "";
}

// Trims both ends and turns each run of ASCII whitespace into one space, e.g. " a\n\t b " gives "a
// b". A space is only written before a following character, so none trails.
std::string collapsedSpace(std::string_view s) {
  std::string out;
  bool gap = false;
  for (char c : trimSpace(s)) {
    if (kAsciiSpace.find(c) != std::string_view::npos) {
      gap = true;
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

}  // namespace

Result<std::string> webSearch(Toolbox& tb, const Context& ctx, std::string_view rawQuery) {
  const std::string query(trimSpace(rawQuery));
  if (query.empty()) return fail("query fehlt");
  const SearchConfig cfg = tb.Search;
  std::string provider = cfg.Provider;
  if (provider == "aus") return fail("Die Websuche ist in den Einstellungen ausgeschaltet");
  // "konto" is checked again because the account may not answer. searchReady can take up to three
  // seconds before DuckDuckGo is chosen.
  if (providerName(provider).empty() || provider == "konto") {
    provider = searchReady(ctx, cfg.Home, cfg.Token) ? "konto" : "duckduckgo";
  }

  PermRequest request;
  request.Kind = "search";
  request.Title = "Websuche mit " + providerName(provider);
  request.Command = query;
  // Permission is asked only after the provider is settled, so the title names the service
  // actually used.
  if (auto allowed = tb.permit("suche", request); !allowed) return fail(allowed.error());

  Result<std::vector<SearchHit>> hits;
  if (provider == "brave") {
    hits = searchBrave(ctx, serviceSettings().braveSearchURL, cfg.Key, query);
  } else if (provider == "konto") {
    hits = searchHome(ctx, query, cfg.Home, cfg.Token);
  } else if (provider == "searxng") {
    hits = searchSearx(ctx, cfg.URL, query);
  } else {
    hits = searchDuck(ctx, serviceSettings().duckSearchURL, query);
  }
  if (!hits) return fail(Error::wrap("Websuche: %w", hits.error()));
  // No hits is a successful answer, not an error.
  if (hits->empty()) return std::string("Keine Treffer.");

  std::string out = std::string(kWebNote) + " Ganze Seite mit web_fetch lesen.";
  // At most eight hits are shown even if the service sends more, and each snippet is cut to
  // kSnippetLimit after collapsing.
  for (size_t i = 0; i < hits->size() && i < kHitsShown; ++i) {
    const SearchHit& h = (*hits)[i];
    // Line breaks in what the service sends could forge lines of this list.
    out += fmt::format("\n{}. {}\n   {}\n   {}\n", i + 1, collapsedSpace(toValidUtf8(h.Title)),
                       collapsedSpace(toValidUtf8(h.URL)), cutEnd(collapsedSpace(toValidUtf8(h.Text)), kSnippetLimit));
  }
  return out;
}

}  // namespace varnix
