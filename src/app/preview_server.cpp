#include "app/preview_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "base/html_escape.h"
#include "base/utf8.h"

namespace varnix {

namespace {

constexpr std::string_view kNotFound = "404 page not found";

// Opens `relative` below the root descriptor; no "..", absolute path or link may leave it.
int openBeneath(int root, const std::string& relative, int flags) {
  // Zero-initialized so that the unused open_how fields, such as mode, stay 0 as openat2 requires.
  open_how how{};
  // O_NONBLOCK keeps the open of a FIFO from hanging a request thread, and O_NOCTTY keeps a
  // terminal device from becoming the controlling one.
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // RESOLVE_BENEATH makes the kernel refuse any step above root, including through symlinks.
  // RESOLVE_NO_MAGICLINKS also refuses /proc-style links.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // An empty path stands for the root itself, so the request for "/" opens "." below root.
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
  // The extension runs from the last dot: "Page.HTML" gives ".html" and text/html, and "a.tar.gz"
  // gives ".gz". A name without a dot falls through to application/octet-stream.
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string_view::npos ? "" : toLower(name.substr(dot));
  for (const auto& [e, type] : types) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace

struct PreviewServer::Impl {
  // Path-only descriptor that every openBeneath call resolves from; -1 until startPreview opens
  // it.
  int root = -1;
  std::string base;
  std::string host;
  httplib::Server server;
  std::thread thread;

  // The order matters: stopping and joining first means no handler still uses root when it is
  // closed.
  ~Impl() {
    server.stop();
    if (thread.joinable()) thread.join();
    if (root >= 0) ::close(root);
  }

  void notFound(httplib::Response& res) const {
    res.status = 404;
    res.set_content(std::string(kNotFound), "text/plain; charset=utf-8");
  }

  void serve(const httplib::Request& req, httplib::Response& res) const {
    std::string path = req.path;
    // Backslashes count as separators too, so "/a\b" is split into "a" and "b" like "/a/b".
    std::replace(path.begin(), path.end(), '\\', '/');
    std::vector<std::string> segments;
    for (size_t start = 0; start <= path.size();) {
      const size_t end = std::min(path.find('/', start), path.size());
      std::string segment = path.substr(start, end - start);
      // Any segment starting with a dot ends the request with 404. This covers ".." and "." as
      // well as hidden entries such as "/.git/config".
      if (segment.starts_with('.')) return notFound(res);
      // Empty segments from leading, doubled or trailing slashes are dropped: "/a//b/" becomes
      // segments a and b, and relative "a/b".
      if (!segment.empty()) segments.push_back(std::move(segment));
      start = end + 1;
    }
    std::string relative;
    for (const std::string& s : segments) relative += (relative.empty() ? "" : "/") + s;

    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    int fd = openBeneath(root, relative, O_RDONLY);
    if (fd < 0) return notFound(res);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      return notFound(res);
    }
    std::string name = segments.empty() ? "" : segments.back();
    // For a folder the path must end in "/", so relative links in its index or listing resolve
    // inside it.
    if (S_ISDIR(st.st_mode)) {
      // For example, "/docs" is answered with 301 and Location "/docs/"; the next request then
      // serves the folder.
      if (!path.ends_with('/')) {
        ::close(fd);
        res.status = 301;
        res.set_header("Location", path + "/");
        return;
      }
      const int index = openBeneath(root, relative.empty() ? "index.html" : relative + "/index.html", O_RDONLY);
      struct stat indexStat {};
      // index.html is used only if it opens and is a regular file. A folder with that name, or a
      // failed stat, falls back to the listing.
      if (index >= 0 && ::fstat(index, &indexStat) == 0 && S_ISREG(indexStat.st_mode)) {
        ::close(fd);
        fd = index;
        st = indexStat;
        name = "index.html";
      } else {
        if (index >= 0) ::close(index);
        listing(fd, path, res);
        return;
      }
    }
    // Anything other than a regular file, such as a device, socket or FIFO, is reported as not
    // found.
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return notFound(res);
    }
    // Streamed from the open file, so large files and ranges cost no more than what is sent.
    auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
      ::close(*f);
      delete f;
    });
    res.set_content_provider(static_cast<size_t>(st.st_size), contentType(name),
                             [file](size_t offset, size_t length, httplib::DataSink& sink) {
                               char buf[65536];
                               // Each call reads at most 64 KiB at the requested offset with
                               // pread. Concurrent range requests therefore share no file
                               // position.
                               const ssize_t n = ::pread(*file, buf, std::min(length, sizeof buf),
                                                         static_cast<off_t>(offset));
                               // End of file or a read error returns false, which ends the
                               // response early.
                               if (n <= 0) return false;
                               sink.write(buf, static_cast<size_t>(n));
                               return true;
                             });
  }

  // The folder's entries as links; `fd` is closed here.
  void listing(int fd, const std::string& path, httplib::Response& res) const {
    // On success the DIR takes over fd, so closedir below closes it; only the failure path closes
    // fd directly.
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      ::close(fd);
      return notFound(res);
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view n = e->d_name;
      // Dot entries are left out, matching serve, which refuses dot segments anyway.
      if (!n.starts_with('.')) names.emplace_back(n);
    }
    ::closedir(d);
    // Sorted by byte value, so upper-case names come before lower-case ones.
    std::sort(names.begin(), names.end());
    std::string html = "<!doctype html><meta charset=\"utf-8\"><title>" + htmlEscape(path) + "</title><ul>";
    for (const std::string& n : names) {
      // The href is percent-escaped and then HTML-escaped. It is relative to the folder URL, which
      // always ends in "/" here.
      html += "<li><a href=\"" + htmlEscape(escapePath(n)) + "\">" + htmlEscape(n) + "</a></li>";
    }
    html += "</ul>";
    res.set_content(html, "text/html; charset=utf-8");
  }
};

std::string escapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    // Only ASCII letters and digits plus "/-_.~" pass through; every other byte becomes "%" and
    // two upper-case hex digits.
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // For example, a space (0x20) becomes "%20" and "#" becomes "%23".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

PreviewServer::PreviewServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PreviewServer::~PreviewServer() = default;
const std::string& PreviewServer::base() const { return impl_->base; }

Result<std::unique_ptr<PreviewServer>> startPreview(const std::filesystem::path& folder) {
  auto impl = std::make_unique<PreviewServer::Impl>();
  // O_PATH gives a descriptor usable only as an openat2 anchor, so the folder is never read
  // through it directly.
  impl->root = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (impl->root < 0) return fail(errnoError("Ordner " + folder.string() + " öffnen", errno));
  // The system picks a free port; binding to loopback keeps the server off other network
  // interfaces.
  const int port = impl->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return fail("Der Vorschau-Server lässt sich nicht starten.");
  impl->host = "127.0.0.1:" + std::to_string(port);
  impl->base = "http://" + impl->host;
  // A raw pointer is safe for the handler because Impl's destructor stops and joins the server
  // before Impl is freed.
  PreviewServer::Impl* self = impl.get();
  impl->server.set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
    // Every request is handled here, so no other routes are reached. POST, PUT and the rest get
    // the same 403 as a wrong Host.
    if (req.get_header_value("Host") != self->host || (req.method != "GET" && req.method != "HEAD")) {
      res.status = 403;
      res.set_content("gesperrt", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    self->serve(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  // listen_after_bind blocks, so it runs on its own thread, and the caller returns while the
  // server is already bound.
  impl->thread = std::thread([self] { self->server.listen_after_bind(); });
  return std::make_unique<PreviewServer>(std::move(impl));
}

}  // namespace varnix
