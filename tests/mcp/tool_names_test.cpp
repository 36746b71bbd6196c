/*
 * Tests mcpToolName, which builds "mcp_" plus the server and the tool joined by "_", turning
 * disallowed characters into underscores. It adds each result to the caller's taken set and gives
 * clashing names a numeric suffix, keeping every name within kMcpToolNameLimit. acceptedToolName
 * is checked against each result. On its own it rejects an empty name, a dot, and a 65-character
 * name.
 */
#include "mcp/tool_names.h"

#include <gtest/gtest.h>

namespace varnix {
namespace {

TEST(McpToolNames, Sanitised) {
  struct Case {
    const char* server;
    const char* tool;
    const char* want;
  };
  // Spaces and dots become "_". "ä" becomes two underscores, one per UTF-8 byte. An empty server
  // name leaves "mcp__x".
  const Case cases[] = {
      {"everything", "get-sum", "mcp_everything_get-sum"},
      {"mein server", "lies.datei", "mcp_mein_server_lies_datei"},
      {"ä", "b/c", "mcp____b_c"},
      {"", "x", "mcp__x"},
  };
  for (const Case& c : cases) {
    // A fresh set for each case, so no suffix is ever added here.
    std::set<std::string> taken;
    const std::string name = mcpToolName(c.server, c.tool, taken);
    EXPECT_EQ(name, c.want);
    EXPECT_TRUE(acceptedToolName(name)) << name;
    EXPECT_TRUE(taken.contains(name));
  }
}

TEST(McpToolNames, UniqueAndShortEnough) {
  std::set<std::string> taken;
  const std::string a = mcpToolName("s", "a.b", taken);
  // "a_b" clashes with the sanitised "a.b" and gets "_2"; "a b" then gets "_3".
  const std::string b = mcpToolName("s", "a_b", taken);
  const std::string c = mcpToolName("s", "a b", taken);
  EXPECT_EQ(a, "mcp_s_a_b");
  EXPECT_EQ(b, "mcp_s_a_b_2");
  EXPECT_EQ(c, "mcp_s_a_b_3");

  // Tool names of 101 characters are cut to exactly the limit. The two names differ only past the
  // cut, yet they must still come out different.
  const std::string longTool(100, 'x');
  const std::string first = mcpToolName("s", longTool + "1", taken);
  const std::string second = mcpToolName("s", longTool + "2", taken);
  EXPECT_EQ(first.size(), kMcpToolNameLimit);
  EXPECT_EQ(second.size(), kMcpToolNameLimit);
  EXPECT_NE(first, second);
  EXPECT_TRUE(acceptedToolName(first));
  // The same input again, with its first name already taken, must get a new name that still fits
  // the limit.
  const std::string again = mcpToolName("s", longTool + "1", taken);
  EXPECT_NE(again, first);
  EXPECT_LE(again.size(), kMcpToolNameLimit);
}

TEST(McpToolNames, AcceptedForm) {
  EXPECT_TRUE(acceptedToolName("a-b_C9"));
  EXPECT_FALSE(acceptedToolName(""));
  EXPECT_FALSE(acceptedToolName("a.b"));
  EXPECT_FALSE(acceptedToolName(std::string(65, 'a')));
}

}  // namespace
}  // namespace varnix
