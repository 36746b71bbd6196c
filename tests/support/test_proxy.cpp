#include "support/test_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace varnix::testing {

namespace {

int dialLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect closes the socket and returns -1, which serve answers with 502.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return rather than a SIGPIPE that
    // would end the whole test process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Copies both ways until one side closes.
void relay(int a, int b) {
  char buf[16384];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR also lead to a recv, which then returns 0 or less and ends the relay
      // instead of polling the dead socket forever.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      // Whichever side closes or fails first ends both directions; serve then closes both sockets.
      if (n <= 0 || !writeAll(fds[1 - i].fd, std::string_view(buf, static_cast<size_t>(n)))) return;
    }
  }
}

// The port of "host:port" or of "http://host:port/…"; 80 when none is written.
int portIn(std::string_view target) {
  if (const size_t scheme = target.find("://"); scheme != std::string_view::npos) target.remove_prefix(scheme + 3);
  target = target.substr(0, target.find('/'));
  const size_t colon = target.rfind(':');
  if (colon == std::string_view::npos || target.find(']', colon) != std::string_view::npos) return 80;
  return std::atoi(std::string(target.substr(colon + 1)).c_str());
}

std::string originForm(std::string_view target) {
  if (const size_t scheme = target.find("://"); scheme != std::string_view::npos) target.remove_prefix(scheme + 3);
  const size_t slash = target.find('/');
  return slash == std::string_view::npos ? "/" : std::string(target.substr(slash));
}

}  // namespace

// The address is left at port 0, so the kernel picks a free port, which getsockname reads back
// into port_.
TestProxy::TestProxy(int refuseTunnels) : refuseTunnels_(refuseTunnels) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener_, 16);
  socklen_t len = sizeof a;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // The acceptor starts last, once port_ and the listener are ready.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

TestProxy::~TestProxy() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Shutdown rather than close: each descriptor stays owned by its worker, which closes it after
    // its blocked call returns.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  // The workers are joined only after the acceptor, so workers_ can no longer grow while this loop
  // walks it.
  for (auto& w : workers_) w.join();
  ::close(listener_);
}

std::string TestProxy::address() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> TestProxy::heads() const {
  std::lock_guard lock(mu_);
  return heads_;
}

void TestProxy::acceptLoop() {
  for (;;) {
    // Shutting the listener down in the destructor makes accept fail here, which ends the loop.
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::lock_guard lock(mu_);
    // stopping_ is checked under the same lock the destructor holds, so a client accepted during
    // shutdown is closed rather than handed a worker the destructor would miss.
    if (stopping_) {
      ::close(client);
      return;
    }
    open_.push_back(client);
    workers_.emplace_back([this, client] { serve(client); });
  }
}

void TestProxy::serve(int client) {
  std::string in;
  char buf[4096];
  size_t headEnd = std::string::npos;
  // Reads until the blank line ending the head. Body bytes read past it stay in `in` for
  // forwarding. A client that closes first leaves headEnd at npos, and nothing is recorded or
  // sent.
  while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  int upstream = -1;
  if (headEnd != std::string::npos) {
    const std::string head = in.substr(0, headEnd);
    {
      std::lock_guard lock(mu_);
      heads_.push_back(head);
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.find(' ', sp1 + 1);
    const std::string method = line.substr(0, sp1);
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    if (method == "CONNECT" && refuseTunnels_ != 0) {
      writeAll(client, "HTTP/1.1 " + std::to_string(refuseTunnels_) + " Nein\r\nContent-Length: 0\r\n\r\n");
    } else if ((upstream = dialLoopback(portIn(target))) < 0) {
      writeAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    } else if (method == "CONNECT") {
      writeAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
      relay(client, upstream);
    } else {
      // rest is the headers after the request line, the blank line ending the head, and any body
      // bytes already read.
      const std::string rest = head.substr(line.size()) + "\r\n\r\n" + in.substr(headEnd + 4);
      if (writeAll(upstream, method + " " + originForm(target) + line.substr(sp2) + rest)) relay(client, upstream);
    }
  }
  std::lock_guard lock(mu_);
  // Taken off open_ before the close, under the lock, so the destructor never shuts down a
  // descriptor number the system has handed out again.
  open_.erase(std::find(open_.begin(), open_.end(), client));
  ::close(client);
  if (upstream >= 0) ::close(upstream);
}

}  // namespace varnix::testing
