#include "mcp/tool_names.h"

#include <fmt/format.h>

#include "base/sha256.h"

namespace varnix {

namespace {

bool allowedChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string cleaned(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) out.push_back(allowedChar(c) ? c : '_');
  return out;
}

// Cut to `limit`, the cut marked by a hash of what was there, so that two
// names that differ only past the limit still differ.
std::string fitted(const std::string& name, size_t limit) {
  if (name.size() <= limit) return name;
  const std::string tail = "_" + sha256Hex(name).substr(0, 8);
  return name.substr(0, limit - tail.size()) + tail;
}

}  // namespace

std::string mcpToolName(std::string_view server, std::string_view tool, std::set<std::string>& taken) {
  const std::string base = fitted("mcp_" + cleaned(server) + "_" + cleaned(tool), kMcpToolNameLimit);
  std::string name = base;
  for (int n = 2; taken.contains(name); ++n) {
    const std::string suffix = fmt::format("_{}", n);
    name = fitted(base, kMcpToolNameLimit - suffix.size()) + suffix;
  }
  taken.insert(name);
  return name;
}

bool acceptedToolName(std::string_view name) {
  if (name.empty() || name.size() > kMcpToolNameLimit) return false;
  for (char c : name) {
    if (!allowedChar(c)) return false;
  }
  return true;
}

}  // namespace varnix
