/*
 * Records which MCP server configurations the user allowed, per folder, in one JSON file shaped as
 * {folder: {server name: fingerprint}}. The fingerprint is a SHA-256 over the server's launch and
 * connection settings, so changing any of them makes granted return false until grant runs again.
 * Every method takes the same process-wide mutex and rereads the file, and grant and revoke write
 * it back whole through writeAtomic. An unreadable or damaged file reads as holding no consents.
 */
#include "mcp/consent.h"

#include <mutex>

#include "base/atomic_write.h"
#include "base/file_read.h"
#include "base/json.h"
#include "base/log.h"
#include "base/sha256.h"
#include "platform/data_dir.h"

namespace varnix {

namespace {

// One process writes the file; the lock keeps its read-change-write whole.
std::mutex& fileMutex() {
  static std::mutex mu;
  return mu;
}

json readAll(const std::filesystem::path& file) {
  // The size limit passed to readFileBytes is 4 MiB (4 × 2^20 bytes).
  auto bytes = readFileBytes(file, 4u << 20);
  if (!bytes) {
    // A missing file is not logged; other read errors are logged, and either way the file reads as
    // no consents.
    if (!bytes.error().is(ErrorKind::NotFound)) logError(LogLevel::Warn, "MCP-Freigaben nicht lesbar", bytes.error());
    return json::object();
  }
  auto parsed = parseJson(*bytes);
  // A damaged file is treated as empty, so the next grant or revoke overwrites it and its former
  // entries are lost.
  if (!parsed || !parsed->is_object()) {
    logLine(LogLevel::Warn, "MCP-Freigaben: die Datei ist beschädigt; es wird neu gefragt");
    return json::object();
  }
  return *parsed;
}

}  // namespace

std::string mcpServerFingerprint(const McpServerConfig& s) {
  // The server's name is left out of the print; it is the key under which the print is stored.
  const json form = {{"command", s.Command}, {"args", s.Args}, {"env", s.Env}, {"url", s.Url}, {"headers", s.Headers}};
  return sha256Hex(form.dump());
}

McpConsents::McpConsents(std::filesystem::path file)
    : file_(file.empty() ? dataDir() / "mcp_freigaben.json" : std::move(file)) {}

bool McpConsents::granted(const std::string& folder, const McpServerConfig& server) const {
  std::lock_guard lock(fileMutex());
  const json all = readAll(file_);
  const json* entries = findMember(all, folder);
  if (entries == nullptr || !entries->is_object()) return false;
  const auto it = entries->find(server.Name);
  // The stored print must equal the print of the configuration as it is now; a changed command,
  // argument, environment, address or header makes this false.
  return it != entries->end() && it->is_string() && it->get<std::string>() == mcpServerFingerprint(server);
}

Status McpConsents::grant(const std::string& folder, const McpServerConfig& server) {
  std::lock_guard lock(fileMutex());
  json all = readAll(file_);
  // operator[] creates the folder entry when it is missing, and a non-object value there is
  // replaced.
  if (!all[folder].is_object()) all[folder] = json::object();
  all[folder][server.Name] = mcpServerFingerprint(server);
  return writeAtomic(file_, all.dump(2));
}

Status McpConsents::revoke(const std::string& folder, const std::string& server) {
  std::lock_guard lock(fileMutex());
  json all = readAll(file_);
  // When there is nothing to remove, no write happens and the result is success.
  if (!all.contains(folder) || !all[folder].is_object()) return {};
  all[folder].erase(server);
  // A folder left with no servers is removed from the file as well.
  if (all[folder].empty()) all.erase(folder);
  return writeAtomic(file_, all.dump(2));
}

std::vector<McpConsent> McpConsents::list() const {
  std::lock_guard lock(fileMutex());
  std::vector<McpConsent> out;
  const json all = readAll(file_);
  for (const auto& [folder, entries] : all.items()) {
    if (!entries.is_object()) continue;
    // Fingerprints are not returned; entries come folder by folder in the order the JSON object
    // yields them.
    for (const auto& [server, print] : entries.items()) out.push_back({folder, server});
  }
  return out;
}

}  // namespace varnix
