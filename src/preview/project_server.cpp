/*
 * Serves a project folder over HTTP on a loopback port, confined to the folder by openat2 and
 * hidden below a random path prefix. start opens the folder as a path descriptor, binds a port,
 * derives host, origin, prefix and base, and sends every request through a pre-routing handler to
 * Impl::handle. handle checks Host and method, strips the prefix and passes the rest to serve.
 * serve maps the path to a file, a folder's index.html or a folder listing, and streams files with
 * pread. The Impl destructor stops the server, joins its thread and closes the root.
 */
#include "preview/project_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "base/html_escape.h"
#include "base/secret_token.h"
#include "base/utf8.h"

namespace varnix {

namespace {

// The body of every 404, also for a path without the prefix, so a wrong secret looks the same as a
// missing file.
constexpr std::string_view kNotFound = "404 page not found";

// Opens `relative` below the root descriptor; no "..", absolute path or link may leave it.
int openBeneath(int root, const std::string& relative, int flags) {
  open_how how{};
  // O_NONBLOCK keeps opening a FIFO from blocking the server thread; O_NOCTTY keeps a terminal
  // device from becoming the controlling terminal.
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // The kernel refuses any resolution that would leave root, whether by "..", an absolute path or
  // a symlink, and refuses magic links; a refusal returns -1 with errno set. An empty path opens
  // root itself as ".".
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, root, relative.empty() ? "." : relative.c_str(), &how, sizeof how));
}

std::string contentType(std::string_view name) {
  static const std::vector<std::pair<std::string_view, std::string_view>> types = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},
      {".jpg", "image/jpeg"},                {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                 {".webp", "image/webp"},
      {".ico", "image/x-icon"},              {".bmp", "image/bmp"},
      {".txt", "text/plain; charset=utf-8"}, {".md", "text/plain; charset=utf-8"},
      {".xml", "application/xml"},           {".wasm", "application/wasm"},
      {".woff", "font/woff"},                {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},                  {".mp4", "video/mp4"},
      {".webm", "video/webm"},               {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},                 {".pdf", "application/pdf"},
  };
  // Only the text from the last dot counts, lower-cased, so "A.PNG" gets image/png; no dot or an
  // unlisted extension gives application/octet-stream.
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string_view::npos ? "" : toLower(name.substr(dot));
  for (const auto& [e, type] : types) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace

struct ProjectServer::Impl {
  // O_PATH descriptor of the served folder; every file is opened relative to it.
  int root = -1;
  std::string host;
  std::string origin;
  std::string prefix;  // "/" and the secret
  std::string base;
  httplib::Server server;
  std::thread thread;

  ~Impl() {
    // The server is stopped before the join so that listening returns and the join can finish;
    // root is closed after that.
    server.stop();
    if (thread.joinable()) thread.join();
    if (root >= 0) ::close(root);
  }

  static void notFound(httplib::Response& res) {
    res.status = 404;
    res.set_content(std::string(kNotFound), "text/plain; charset=utf-8");
  }

  void redirect(httplib::Response& res, const std::string& relative) const {
    res.status = 301;
    // Built from the escaped path below the prefix: a name with "#" or "?"
    // stays a name, and the target never starts with "//".
    res.set_header("Location", prefix + "/" + (relative.empty() ? "" : escapeUrlPath(relative) + "/"));
  }

  // The request comes from a page served here: its Referer holds the prefix,
  // which no one else knows.
  bool fromOwnPage(const httplib::Request& req) const {
    const std::string referer = req.get_header_value("Referer");
    const std::string own = origin + prefix;
    // The referer must begin with origin and be at least as long as origin plus prefix; the prefix
    // part is then compared with sameSecret.
    if (referer.size() < own.size() || referer.compare(0, origin.size(), origin) != 0) return false;
    if (!sameSecret(std::string_view(referer).substr(origin.size(), prefix.size()), prefix)) return false;
    // The prefix must end there or go on with "/" or "?", so a longer token that begins with the
    // same bytes does not count.
    return referer.size() == own.size() || referer[own.size()] == '/' || referer[own.size()] == '?';
  }

  void handle(const httplib::Request& req, httplib::Response& res) const {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    // Host and method are checked before the path is looked at; a mismatch gets 403.
    if (req.get_header_value("Host") != host || (req.method != "GET" && req.method != "HEAD")) {
      res.status = 403;
      res.set_content("gesperrt", "text/plain; charset=utf-8");
      return;
    }
    // Same-origin requests name the page they come from in full (the prefix
    // with it), other origins learn nothing.
    res.set_header("Referrer-Policy", "same-origin");
    std::string path = req.path;
    // Backslashes become slashes first, so every later check, and serve, sees a single separator.
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!sameSecret(std::string_view(path).substr(0, prefix.size()), prefix)) {
      // A root-absolute reference ("/style.css") from one of our own pages:
      // sent on below the prefix, so the file's address has it too.
      if (fromOwnPage(req) && path.starts_with('/')) {
        res.status = 302;
        res.set_header("Location", prefix + escapeUrlPath(path));
        return;
      }
      return notFound(res);
    }
    // The bare prefix "/TOKEN" is redirected to "/TOKEN/", so relative links on the top page
    // resolve below the prefix.
    if (path.size() == prefix.size()) return redirect(res, "");
    // A path such as "/TOKENX" shares the prefix bytes but is not below it.
    if (path[prefix.size()] != '/') return notFound(res);
    serve(path.substr(prefix.size()), res);
  }

  // `path` begins with "/", is what follows the prefix and has no backslash.
  void serve(const std::string& path, httplib::Response& res) const {
    std::vector<std::string> segments;
    // start runs up to path.size() inclusive, so the text after the last slash is taken too;
    // "/a//b/" gives the segments a and b.
    for (size_t start = 0; start <= path.size();) {
      const size_t end = std::min(path.find('/', start), path.size());
      std::string segment = path.substr(start, end - start);
      // Any segment that starts with a dot gets 404, which covers ".", ".." and dotfiles alike.
      if (segment.starts_with('.')) return notFound(res);
      if (!segment.empty()) segments.push_back(std::move(segment));
      start = end + 1;
    }
    std::string relative;
    for (const std::string& s : segments) relative += (relative.empty() ? "" : "/") + s;

    // relative is empty for "/", which openBeneath turns into the root itself.
    int fd = openBeneath(root, relative, O_RDONLY);
    if (fd < 0) return notFound(res);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      return notFound(res);
    }
    std::string name = segments.empty() ? "" : segments.back();
    if (S_ISDIR(st.st_mode)) {
      // A folder asked for without a closing slash is redirected to the slashed form, so relative
      // links in its page resolve inside it.
      if (!path.ends_with('/')) {
        ::close(fd);
        return redirect(res, relative);
      }
      // Only a regular index.html stands in for the folder; a missing one, or one that is not a
      // regular file, falls back to the listing.
      const int index = openBeneath(root, relative.empty() ? "index.html" : relative + "/index.html", O_RDONLY);
      struct stat indexStat {};
      if (index >= 0 && ::fstat(index, &indexStat) == 0 && S_ISREG(indexStat.st_mode)) {
        ::close(fd);
        fd = index;
        st = indexStat;
        name = "index.html";
      } else {
        if (index >= 0) ::close(index);
        listing(fd, "/" + relative, res);
        return;
      }
    }
    // Only regular files are sent; devices, FIFOs and sockets get 404.
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return notFound(res);
    }
    // Streamed from the open file, so large files and ranges cost no more than what is sent.
    auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
      ::close(*f);
      delete f;
    });
    // The length comes from fstat at open time. The lambda holds a copy of the shared_ptr, so the
    // descriptor stays open as long as httplib keeps the provider and is closed by the deleter
    // after that.
    res.set_content_provider(static_cast<size_t>(st.st_size), contentType(name),
                             [file](size_t offset, size_t length, httplib::DataSink& sink) {
                               char buf[65536];
                               // At most 64 KiB per call; a read of 0 or an error ends the body,
                               // as when the file shrank after fstat.
                               const ssize_t n = ::pread(*file, buf, std::min(length, sizeof buf),
                                                         static_cast<off_t>(offset));
                               if (n <= 0) return false;
                               sink.write(buf, static_cast<size_t>(n));
                               return true;
                             });
  }

  // The folder's entries as links relative to the folder; `fd` is closed here.
  static void listing(int fd, const std::string& title, httplib::Response& res) {
    // On success the DIR owns fd and closedir closes it; fd is closed here only on failure.
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      ::close(fd);
      return notFound(res);
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view n = e->d_name;
      // Dot names are left out, as serve refuses them anyway.
      if (!n.starts_with('.')) names.emplace_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    std::string html = "<!doctype html><meta charset=\"utf-8\"><title>" + htmlEscape(title) + "</title><ul>";
    for (const std::string& n : names) {
      // The href is URL-escaped and then HTML-escaped, while the text is only HTML-escaped, so a
      // name like "a&b#c" links to itself.
      html += "<li><a href=\"" + htmlEscape(escapeUrlPath(n)) + "\">" + htmlEscape(n) + "</a></li>";
    }
    html += "</ul>";
    res.set_content(html, "text/html; charset=utf-8");
  }
};

ProjectServer::ProjectServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProjectServer::~ProjectServer() = default;
const std::string& ProjectServer::origin() const { return impl_->origin; }
const std::string& ProjectServer::base() const { return impl_->base; }

std::string ProjectServer::address(std::string_view relative) const {
  // address("a b.html") gives base + "/a%20b.html".
  return impl_->base + "/" + escapeUrlPath(relative);
}

Result<std::unique_ptr<ProjectServer>> ProjectServer::start(const std::filesystem::path& folder) {
  auto impl = std::make_unique<Impl>();
  // O_PATH gives a descriptor that serves only as a lookup root for openat2, not for reading.
  impl->root = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (impl->root < 0) return fail(errnoError("Ordner " + folder.string() + " öffnen", errno));
  const int port = impl->server.bind_to_any_port("127.0.0.1");
  // On failure impl is destroyed on return, and its destructor closes the root descriptor.
  if (port <= 0) return fail("Der Vorschau-Server lässt sich nicht starten.");
  impl->host = "127.0.0.1:" + std::to_string(port);
  impl->origin = "http://" + impl->host;
  impl->prefix = "/" + newSecretToken();
  impl->base = impl->origin + impl->prefix;
  // The handlers keep a raw pointer; Impl outlives them because its destructor stops the server
  // and joins the thread first.
  Impl* self = impl.get();
  // The pre-routing handler answers every request, so no routes are registered.
  impl->server.set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
    self->handle(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  impl->thread = std::thread([self] { self->server.listen_after_bind(); });
  // Stopping a server that has not begun to listen would leave it listening.
  while (!self->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::make_unique<ProjectServer>(std::move(impl));
}

std::string escapeUrlPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are taken unsigned so the shift yields the high nibble; "ü" (UTF-8 C3 BC) becomes
  // "%C3%BC".
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace varnix
