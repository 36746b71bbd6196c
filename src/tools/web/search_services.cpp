/*
 * Asks each supported search service and turns its answer into SearchHit lists. DuckDuckGo's HTML
 * page is parsed and walked for result links and their snippets. SearXNG and Brave answer JSON
 * fetched through searchRequest, which passes on only bodies of status-200 replies. The account
 * search goes through homeCall instead. Missing or non-object fields yield empty strings or
 * skipped entries rather than errors, and only transport, status or unreadable-format problems
 * fail.
 */
#include "tools/web/search_services.h"

#include <fmt/format.h>

#include <chrono>

#include "base/json.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "model/home_call.h"
#include "tools/html/entities.h"
#include "tools/html/parse.h"
#include "tools/web/address.h"
#include "tools/web/client.h"

namespace varnix {

namespace {

constexpr size_t kHomeQueryLimit = 900;

// Returns -1 for a character that is not a hex digit, which percentDecode uses to leave a bad
// escape as it is.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding, e.g. "a+b%2Fc" gives "a b/c". A '%' not followed by two hex digits, as in "%zz",
// is copied literally.
std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
               hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The value of a query parameter of an address; "" when absent.
std::string queryParam(std::string_view address, std::string_view name) {
  // Only the part after the first '?' and before any '#' is searched.
  const size_t q = address.find('?');
  if (q == std::string_view::npos) return "";
  std::string_view rest = address.substr(q + 1);
  rest = rest.substr(0, rest.find('#'));
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const size_t eq = pair.find('=');
    // Names are compared after decoding. A pair without '=' never matches, and the first match
    // wins. An empty value looks the same as an absent one.
    if (percentDecode(pair.substr(0, eq)) == name && eq != std::string_view::npos) {
      return percentDecode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return "";
}

// The class attribute is split at ASCII whitespace and matched word by word, so "result__a" does
// not match "result__ab".
bool hasClass(const HtmlTree& tree, const HtmlNode& n, std::string_view name) {
  const auto cls = tree.attribute(n, "class");
  if (!cls) return false;
  std::string_view words = *cls;
  while (!words.empty()) {
    words = trimLeftSpace(words);
    const size_t end = words.find_first_of(kAsciiSpace);
    if (words.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    words.remove_prefix(end);
  }
  return false;
}

// The text below a node, without recursion.
std::string textOf(const HtmlTree& tree, uint32_t root) {
  std::string out;
  std::vector<uint32_t> stack{root};
  while (!stack.empty()) {
    const HtmlNode& n = tree[stack.back()];
    stack.pop_back();
    if (n.kind == HtmlKind::Text) {
      out += tree.chars(n);
    } else if (n.kind == HtmlKind::Element && n.tag != HtmlTag::Template) {
      for (uint32_t kid = n.last; kid != kHtmlNone; kid = tree[kid].prev) stack.push_back(kid);
    }
  }
  return out;
}

// Walks the page depth first in document order, so a snippet is attached to the latest result link
// seen before it. An ad element is skipped together with its whole subtree, because its children
// are never pushed.
std::vector<SearchHit> duckHits(std::string_view page) {
  const HtmlTree tree = parseHtml(page);
  std::vector<SearchHit> hits;
  if (tree.root() == kHtmlNone) return hits;
  std::vector<uint32_t> stack{tree.root()};
  while (!stack.empty()) {
    const uint32_t id = stack.back();
    const HtmlNode& n = tree[id];
    stack.pop_back();
    if (n.kind != HtmlKind::Element || n.tag == HtmlTag::Template) continue;  // a template's content is no part of the page
    if (hasClass(tree, n, "result--ad")) continue;
    if (n.tag == HtmlTag::A && hasClass(tree, n, "result__a")) {
      std::string address(tree.attribute(n, "href").value_or(""));
      // A link carrying its target in the uddg parameter is replaced by that decoded target.
      if (std::string target = queryParam(address, "uddg"); !target.empty()) address = target;
      hits.push_back({std::string(trimSpace(textOf(tree, id))), address, ""});
    } else if (hasClass(tree, n, "result__snippet")) {
      // A snippet seen before any link has no hit to belong to and is dropped.
      if (!hits.empty()) hits.back().Text = textOf(tree, id);
    }
    for (uint32_t kid = n.last; kid != kHtmlNone; kid = tree[kid].prev) stack.push_back(kid);
  }
  return hits;
}

// Removes the bold tags that mark matched words. This runs before htmlUnescape, so an escaped
// "&lt;strong&gt;" in the text survives as literal text.
std::string stripStrong(std::string s) {
  for (std::string_view tag : {"<strong>", "</strong>"}) {
    for (size_t at = s.find(tag); at != std::string::npos; at = s.find(tag, at)) s.erase(at, tag.size());
  }
  return s;
}

std::string jsonText(const json& obj, std::string_view key) { return memberString(obj, key).value_or(""); }

}  // namespace

// Each byte is handled on its own, e.g. "a b/ä" gives "a+b%2F%C3%A4".
std::string queryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Result<std::string> searchRequest(const Context& ctx, bool local, const std::string& address,
                                  const std::vector<std::pair<std::string, std::string>>& headers) {
  // `local` is passed to webGet, where it decides whether the dialled address is checked.
  auto reply = webGet(ctx, WebGet{address, headers, local, {}});
  if (!reply) return fail(reply.error());
  auto body = reply->response.readUpTo(kWebBodyLimit);
  if (!body) return fail(body.error());
  const int status = reply->response.status();
  // Any status other than 200 fails, even when a body was read.
  if (status != 200) {
    return fail(fmt::format(
        "der Suchdienst antwortet mit HTTP {}. In den Einstellungen lässt sich ein anderer wählen", status));
  }
  return body;
}

Result<std::vector<SearchHit>> searchDuck(const Context& ctx, std::string_view endpoint, std::string_view query) {
  const std::string address = std::string(endpoint) + "?q=" + queryEscape(query);
  // An endpoint on this machine is fetched without the private-address check.
  auto page = searchRequest(ctx, localHost(hostOf(endpoint)), address, {});
  if (!page) return fail(page.error());
  std::vector<SearchHit> hits = duckHits(toValidUtf8(*page));
  // An empty list counts as a refusal only when the page mentions "anomaly"; otherwise it simply
  // means no hits.
  if (hits.empty() && page->find("anomaly") != std::string::npos) {
    return fail(
        "DuckDuckGo lehnt gerade automatische Anfragen ab. Später probieren oder in den Einstellungen einen anderen "
        "Suchdienst wählen");
  }
  return hits;
}

Result<std::vector<SearchHit>> searchSearx(const Context& ctx, std::string_view server, std::string_view query) {
  if (!server.starts_with("http://") && !server.starts_with("https://")) {
    return fail("In den Einstellungen fehlt die Adresse des SearXNG-Servers");
  }
  while (server.ends_with('/')) server.remove_suffix(1);
  const std::string address = std::string(server) + "/search?format=json&q=" + queryEscape(query);
  // SearXNG is always fetched as local, so a server on a private network is not refused.
  auto body = searchRequest(ctx, true, address, {});
  if (!body) return fail(body.error());
  // Parsing without exceptions gives a discarded value on bad input, which is not an object and so
  // reaches the JSON error below.
  const json parsed = json::parse(*body, nullptr, false);
  const json* results = parsed.is_object() ? findMember(parsed, "results") : nullptr;
  if (results == nullptr || !results->is_array()) {
    return fail("SearXNG liefert kein JSON. In dessen settings.yml muss das Format json erlaubt sein");
  }
  std::vector<SearchHit> hits;
  for (const json& r : *results) {
    if (!r.is_object()) continue;
    hits.push_back({jsonText(r, "title"), jsonText(r, "url"), jsonText(r, "content")});
  }
  return hits;
}

Result<std::vector<SearchHit>> searchBrave(const Context& ctx, std::string_view endpoint, std::string_view key,
                                           std::string_view query) {
  if (key.empty()) return fail("In den Einstellungen fehlt der Schlüssel für Brave");
  // count=8 matches the eight hits webSearch shows.
  const std::string address = std::string(endpoint) + "?count=8&q=" + queryEscape(query);
  auto body = searchRequest(ctx, localHost(hostOf(endpoint)), address,
                            {{"Accept", "application/json"}, {"X-Subscription-Token", std::string(key)}});
  if (!body) return fail(body.error());
  auto parsed = parseJson(*body);
  if (!parsed) return fail(Error::wrap("Die Antwort von Brave ist unlesbar: %w", parsed.error()));
  std::vector<SearchHit> hits;
  const json* web = parsed->is_object() ? findMember(*parsed, "web") : nullptr;
  const json* results = web != nullptr && web->is_object() ? findMember(*web, "results") : nullptr;
  // Missing web.results means zero hits, not an error.
  if (results == nullptr || !results->is_array()) return hits;
  for (const json& r : *results) {
    if (!r.is_object()) continue;
    hits.push_back({htmlUnescape(stripStrong(jsonText(r, "title"))), jsonText(r, "url"),
                    htmlUnescape(stripStrong(jsonText(r, "description")))});
  }
  return hits;
}

Result<std::vector<SearchHit>> searchHome(const Context& ctx, std::string_view query, std::string_view home,
                                          std::string_view token) {
  std::string q(query);
  // A query longer than 900 bytes is cut at a UTF-8 boundary and gets kCutMark appended.
  if (q.size() > kHomeQueryLimit) q = std::string(utf8Head(q, kHomeQueryLimit)) + std::string(kCutMark);
  auto answer = homeCall(ctx, "POST", std::string(home) + "/v1/suche", token, json{{"q", q}});
  if (!answer) return fail(answer.error());
  std::vector<SearchHit> hits;
  const json* list = answer->is_object() ? findMember(*answer, "treffer") : nullptr;
  if (list == nullptr || !list->is_array()) return hits;
  for (const json& r : *list) {
    if (!r.is_object()) continue;
    hits.push_back({jsonText(r, "title"), jsonText(r, "url"), jsonText(r, "text")});
  }
  return hits;
}

bool searchReady(const Context& ctx, std::string_view home, std::string_view token) {
  if (token.empty()) return false;
  // Any failure, or a non-object answer, counts as not ready.
  auto answer = homeCall(ctx.withTimeout(std::chrono::seconds(3)), "GET", std::string(home) + "/v1/suche", token);
  if (!answer || !answer->is_object()) return false;
  return memberBool(*answer, "bereit").value_or(false);
}

}  // namespace varnix
