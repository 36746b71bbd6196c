/*
 * Shared helpers for the MCP tests: locating the packages under NODE_MODULES, building configs for
 * the reference and mini servers, picking a free loopback port and collecting a started program's
 * output. Tests call mcpPackagesReady first and skip with kMcpPackagesMissing when it returns
 * false.
 */
#pragma once
// The servers the MCP tests talk to: the npm reference servers (skipped
// with a note when the packages are missing) and the scripted mini server.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mcp/server_config.h"
#include "platform/process.h"
#include "platform/process_path.h"

namespace varnix::testing {

// NODE_MODULES and MCP_FIXTURES are macros defined outside this header.
inline const std::string kMcpPackages = std::string(NODE_MODULES) + "/@modelcontextprotocol";
inline const char* kMcpPackagesMissing =
    "Die npm-Pakete der MCP-Server fehlen (scripts/setup.sh test installiert sie)";

// node must be found and all three package entry scripts must exist; if any one is absent, every
// test that checks is skipped.
inline bool mcpPackagesReady() {
  return !findProgram("node").empty() &&
         std::filesystem::exists(kMcpPackages + "/server-everything/dist/index.js") &&
         std::filesystem::exists(kMcpPackages + "/server-filesystem/dist/index.js") &&
         std::filesystem::exists(kMcpPackages + "/conformance/dist/index.js");
}

inline McpServerConfig everythingStdio() {
  McpServerConfig c;
  c.Name = "everything";
  c.Command = "node";
  c.Args = {kMcpPackages + "/server-everything/dist/index.js", "stdio"};
  return c;
}

inline McpServerConfig miniServer(std::vector<std::string> args) {
  McpServerConfig c;
  c.Name = "mini";
  c.Command = "python3";
  c.Args = {std::string(MCP_FIXTURES) + "/mini_server.py"};
  c.Args.insert(c.Args.end(), args.begin(), args.end());
  return c;
}

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back before the
// socket is closed.
inline int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Output of a program we started, readable from any thread.
class McpPeerOutput {
 public:
  // The returned function captures this, so the McpPeerOutput must outlive the program writing
  // into it; each chunk is appended under the lock.
  OutputFunc sink() {
    return [this](std::string_view b) {
      std::lock_guard lock(mu_);
      text_.append(b);
    };
  }
  size_t count(std::string_view needle) const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    // Counts matches that do not overlap, since the search resumes after each one: "aaa" holds
    // "aa" once.
    for (size_t at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + needle.size())) ++n;
    return n;
  }
  // Returns a copy, so the caller can search it while output keeps arriving.
  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace varnix::testing
