#pragma once
// The user's word on servers a project defines: such a server runs the
// project's code, so it starts only once the user agreed for this folder
// and this very definition. Kept in "mcp_freigaben.json" in the data folder.
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "mcp/server_config.h"

namespace varnix {

// What the agreement covers: a changed command, argument, environment or
// address is another server and is asked about again.
std::string mcpServerFingerprint(const McpServerConfig& server);

struct McpConsent {
  std::string Folder;
  std::string Server;
};

class McpConsents {
 public:
  // The file in the data folder unless another is given.
  explicit McpConsents(std::filesystem::path file = {});

  bool granted(const std::string& folder, const McpServerConfig& server) const;
  Status grant(const std::string& folder, const McpServerConfig& server);
  Status revoke(const std::string& folder, const std::string& server);
  std::vector<McpConsent> list() const;

 private:
  std::filesystem::path file_;
};

}  // namespace varnix
