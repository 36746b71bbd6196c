/*
 * Carries out the web_fetch tool. It normalizes the address, asks the permission gate with a key
 * built from the site, fetches through webGet, and turns the body into text according to its media
 * type, cut to fit the toolbox's output limit. A redirect that webGet does not follow is handed
 * back to the model as text, so a new address must come back through a new call and the gate
 * again. Failures are returned as errors with short messages.
 */
#include "tools/web/web_tools.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/text_bytes.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "tools/html/text.h"
#include "tools/permission.h"
#include "tools/toolbox.h"
#include "tools/web/address.h"
#include "tools/web/charset.h"
#include "tools/web/client.h"

namespace varnix {

namespace {

constexpr std::string_view kBadAddress = "ungültige Adresse, erwartet http:// oder https://";
constexpr std::string_view kAccept = "text/html,text/plain,application/json;q=0.9,*/*;q=0.5";

// The address with a scheme, checked, without user name and password.
Result<std::string> cleanAddress(std::string_view raw) {
  std::string address(trimSpace(raw));
  if (address.find("://") == std::string::npos) address = "https://" + address;
  CURLU* u = curl_url();
  if (u == nullptr) return fail(std::string(kBadAddress));
  std::string out;
  char* part = nullptr;
  // CURLU_NON_SUPPORT_SCHEME lets other schemes parse, so they reach the scheme check below and
  // get the same message; CURLU_URLENCODE encodes characters such as spaces.
  bool ok = curl_url_set(u, CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) == CURLUE_OK;
  if (ok && curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    const std::string scheme = part;
    curl_free(part);
    ok = scheme == "http" || scheme == "https";
  } else {
    ok = false;
  }
  if (ok && curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    // An address whose host is empty is rejected.
    ok = *part != '\0';
    curl_free(part);
  } else {
    ok = false;
  }
  if (ok) {
    // Removes user name and password, so credentials are neither sent nor shown in the permission
    // request.
    curl_url_set(u, CURLUPART_USER, nullptr, 0);
    curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
    ok = curl_url_get(u, CURLUPART_URL, &part, 0) == CURLUE_OK;
    if (ok) {
      out = part;
      curl_free(part);
    }
  }
  curl_url_cleanup(u);
  if (!ok) return fail(std::string(kBadAddress));
  return out;
}

bool readableAsText(const std::string& media) {
  // A missing media type is tried as text; binary bytes are caught later by isBinary.
  return media.empty() || media.starts_with("text/") || media.find("json") != std::string::npos ||
         media.find("xml") != std::string::npos || media.find("javascript") != std::string::npos;
}

}  // namespace

// The status text for the error message. For an unlisted status it returns "", and the trailing
// space is then trimmed, so 499 gives "HTTP 499".
std::string_view reasonPhrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

Result<std::string> webFetch(Toolbox& tb, const Context& ctx, std::string_view address, const AddressRule& isPrivate) {
  auto url = cleanAddress(address);
  if (!url) return fail(url.error());
  const std::string site = siteOf(*url);
  // Picks the wording of the request and sets WebGet.local, so private addresses may be dialled
  // only when the host itself was named as local.
  const bool local = localHost(hostOf(*url));

  PermRequest request;
  request.Kind = "web";
  request.Title = (local ? "Adresse im lokalen Netz lesen: " : "Webseite lesen: ") + site;
  request.Command = *url;
  request.Host = site;
  // The gate runs before any network access; a refusal returns its error unchanged.
  if (auto allowed = tb.permit("web:" + site, request); !allowed) return fail(allowed.error());

  WebGet get{*url, {{"Accept", std::string(kAccept)}}, local, isPrivate};
  auto reply = webGet(ctx, get);
  if (!reply) return fail(reply.error());
  const int status = reply->response.status();
  // A redirect that was not followed, whether it went off the site or hit the request limit,
  // reaches the model as text. A 3xx without a usable target is an error.
  if (status >= 300 && status < 400) {
    if (reply->location.empty()) return fail(fmt::format("HTTP {} ohne Ziel", status));
    return fmt::format("Weiterleitung auf eine andere Adresse: {}\nRuf web_fetch damit neu auf, wenn das passt.",
                       reply->location);
  }
  if (status >= 400) return fail(std::string(trimRightSpace(fmt::format("HTTP {} {}", status, reasonPhrase(status)))));

  // Reads at most kWebBodyLimit bytes of the body.
  auto body = reply->response.readUpTo(kWebBodyLimit);
  if (!body) return fail(body.error());
  const std::string contentType = reply->response.header("Content-Type");
  const std::string media = mediaType(contentType);
  std::string title, text;
  if (media == "text/html" || media == "application/xhtml+xml") {
    auto decoded = htmlToUtf8(*body, contentType);
    if (!decoded) return fail(decoded.error());
    // The page is read with the address that answered, after redirects.
    auto page = htmlText(*decoded, reply->url);
    if (!page) return fail(page.error());
    title = std::move(page->title);
    text = std::move(page->text);
  } else if (readableAsText(media)) {
    if (isBinary(*body)) return fail("kein lesbarer Text");
    text = toValidUtf8(*body, "");
  } else {
    return fail(fmt::format("Inhaltstyp {} kann nicht gelesen werden", media));
  }

  // Text that is empty or only whitespace is replaced with a note for the model.
  if (trimSpace(text).empty()) text = "(kein Text gefunden, die Seite braucht vermutlich JavaScript)";
  // Keeps 500 characters of the limit for the page header lines; a MaxOutput of 500 or less leaves
  // no room for text.
  const size_t room = tb.MaxOutput > 500 ? tb.MaxOutput - 500 : 0;
  text = cutEnd(text, room);
  return fmt::format("Seite: {}\nAdresse: {}\n{}\n\n{}", title, reply->url, kWebNote, text);
}

}  // namespace varnix
