/*
 * Serves a project folder over HTTP on the loopback address, using an httplib server that runs on
 * its own thread. start registers one GET handler for every path, binds to a port the system
 * picks, then starts a listening thread and waits until the server reports running. The destructor
 * stops the server and joins that thread. Each request path goes through resolve, so a path
 * leaving the folder or passing a link outside it gets a 404, just like a missing file.
 */
#include "tools/page_preview.h"

#include <httplib.h>

#include <chrono>
#include <thread>

#include "base/file_read.h"
#include "tools/paths.h"

namespace varnix {

namespace {

// Matching ignores case: "Page.HTML" gives text/html. A missing or unlisted extension falls back
// to application/octet-stream.
std::string mediaTypeOf(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},
      {".jpg", "image/jpeg"},                {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                 {".webp", "image/webp"},
      {".ico", "image/x-icon"},              {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"}, {".woff2", "font/woff2"}};
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

}  // namespace

struct PagePreview::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
};

PagePreview::PagePreview(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PagePreview::~PagePreview() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

Result<std::unique_ptr<PagePreview>> PagePreview::start(const std::filesystem::path& root) {
  auto impl = std::make_unique<Impl>();
  impl->server.Get(".*", [root](const httplib::Request& req, httplib::Response& res) {
    // Drops the leading slash so resolve treats the path as relative to root. "/" becomes "" and
    // then "index.html"; "docs/" becomes "docs/index.html".
    std::string path = req.path.substr(req.path.starts_with('/') ? 1 : 0);
    if (path.empty() || path.ends_with('/')) path += "index.html";
    auto absolute = resolve(root, path);
    std::error_code ec;
    // The error_code overload keeps a failing check from throwing. A directory, a missing file and
    // a refused path all give the same 404.
    if (!absolute || !std::filesystem::is_regular_file(*absolute, ec)) {
      res.status = 404;
      res.set_content("Nicht gefunden", "text/plain; charset=utf-8");
      return;
    }
    auto bytes = readFileBytes(*absolute);
    if (!bytes) {
      res.status = 500;
      res.set_content(bytes.error().text(), "text/plain; charset=utf-8");
      return;
    }
    // no-store makes the browser fetch the file again on each load rather than reuse an earlier
    // copy.
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(*bytes), mediaTypeOf(*absolute));
  });
  // A value of 0 or below means no port could be bound.
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) return fail("Der Vorschau-Server für die Seite ließ sich nicht starten");
  // The thread captures the raw pointer because impl is about to be moved into the PagePreview.
  // The Impl object itself stays where it is, and the destructor joins the thread before it is
  // freed.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->server.listen_after_bind(); });
  // Stopping a server that has not begun to listen would leave it listening.
  while (!raw->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::make_unique<PagePreview>(std::move(impl));
}

std::string PagePreview::base() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string escapeUrlPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble, then low nibble: a space (0x20) becomes "%20", so "a b.html" gives
      // "a%20b.html".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace varnix
