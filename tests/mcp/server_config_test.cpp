/*
 * Tests reading server definitions from MCP config files, converting them to and from the settings
 * list, and collecting a project's servers from its two files. serversFromFile checks each entry's
 * form and stamps it with the given origin; readProjectServers merges both files and reports files
 * it cannot read as problems instead of failing.
 */
#include "mcp/server_config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace varnix {
namespace {

using testing::TempDir;

// Creates parent directories, so .varnix/mcp.json can be written into a fresh directory.
void writeText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(McpServerConfig, FileForms) {
  struct Case {
    const char* name;
    const char* file;
    const char* error;  // a part of the error text, or nullptr when it reads
  };
  // Rules shown by the cases: exactly one of command or url, url only http or https, type sse
  // refused, args a list, env values text, mcpServers an object; an empty file is fine.
  const Case cases[] = {
      {"program", R"({"mcpServers": {"a": {"command": "node", "args": ["s.js"], "env": {"K": "v"}}}})", nullptr},
      {"address", R"({"mcpServers": {"b": {"type": "http", "url": "https://x.test/mcp", "headers": {"Authorization": "Bearer t"}}}})", nullptr},
      {"no servers", R"({})", nullptr},
      {"neither form", R"({"mcpServers": {"c": {}}})", "entweder einen Befehl oder eine Adresse"},
      {"both forms", R"({"mcpServers": {"c": {"command": "x", "url": "http://h/"}}})", "entweder einen Befehl oder eine Adresse"},
      {"old transport", R"({"mcpServers": {"c": {"type": "sse", "url": "http://h/"}}})", "Verbindungsart \"sse\""},
      {"other scheme", R"({"mcpServers": {"c": {"url": "file:///etc/passwd"}}})", "http:// oder https://"},
      {"args no list", R"({"mcpServers": {"c": {"command": "x", "args": "-v"}}})", "\"args\""},
      {"env not text", R"({"mcpServers": {"c": {"command": "x", "env": {"N": 1}}}})", "\"env\""},
      {"list not object", R"({"mcpServers": []})", "\"mcpServers\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto servers = serversFromFile(json::parse(c.file), McpOrigin::Project);
    if (c.error == nullptr) {
      ASSERT_TRUE(servers.has_value()) << servers.error().text();
      // Every server read carries the origin passed in.
      for (const McpServerConfig& s : *servers) EXPECT_EQ(s.Origin, McpOrigin::Project);
    } else {
      ASSERT_FALSE(servers.has_value());
      EXPECT_NE(servers.error().text().find(c.error), std::string::npos) << servers.error().text();
    }
  }
  auto read = serversFromFile(json::parse(cases[0].file), McpOrigin::Project);
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].Command, "node");
  EXPECT_EQ((*read)[0].Args, std::vector<std::string>{"s.js"});
  EXPECT_EQ((*read)[0].Env.at("K"), "v");
  auto http = serversFromFile(json::parse(cases[1].file), McpOrigin::Settings);
  // An entry given by url counts as HTTP.
  EXPECT_TRUE((*http)[0].isHttp());
  EXPECT_EQ((*http)[0].Headers.at("Authorization"), "Bearer t");
}

TEST(McpServerConfig, SettingsListGoesBothWays) {
  McpServerConfig program;
  program.Name = "werkzeug";
  program.Command = "npx";
  program.Args = {"-y", "paket"};
  program.Env = {{"A", "1"}};
  program.Enabled = false;
  McpServerConfig remote;
  remote.Name = "fern";
  remote.Url = "http://127.0.0.1:9/mcp";
  remote.Headers = {{"X-Key", "k"}};
  // A round trip keeps every field, including Enabled false, as the equality checks show.
  auto back = serversFromSettings(serversToSettings({program, remote}));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0], program);
  EXPECT_EQ((*back)[1], remote);

  // The same name twice is refused with an error naming the duplicate.
  auto twice = serversFromSettings(json::parse(R"([{"Name": "a", "Command": "x"}, {"Name": "a", "Command": "y"}])"));
  ASSERT_FALSE(twice.has_value());
  EXPECT_NE(twice.error().text().find("zweimal"), std::string::npos);
  // An entry without a Name is refused; a null value reads as an empty list.
  EXPECT_FALSE(serversFromSettings(json::parse(R"([{"Command": "x"}])")).has_value());
  EXPECT_TRUE(serversFromSettings(json()).has_value());
}

TEST(McpServerConfig, ProjectFiles) {
  TempDir dir;
  // Both files define "a", with different commands.
  writeText(dir / ".varnix/mcp.json", R"({"mcpServers": {"a": {"command": "eigen"}}})");
  writeText(dir / ".mcp.json", R"({"mcpServers": {"a": {"command": "fremd"}, "b": {"url": "http://127.0.0.1:1/"}}})");
  ProjectServers found = readProjectServers(dir.path());
  EXPECT_TRUE(found.problems.empty());
  ASSERT_EQ(found.servers.size(), 2u);
  // The project's own list wins over the common file.
  EXPECT_EQ(found.servers[0].Name, "a");
  EXPECT_EQ(found.servers[0].Command, "eigen");
  EXPECT_EQ(found.servers[1].Name, "b");

  // A broken .mcp.json gives one problem prefixed with its file name, while the other file's
  // server is still read.
  writeText(dir / ".mcp.json", "{ kaputt");
  found = readProjectServers(dir.path());
  ASSERT_EQ(found.problems.size(), 1u);
  EXPECT_TRUE(found.problems[0].starts_with(".mcp.json: ")) << found.problems[0];
  // Only "a" from .varnix/mcp.json remains.
  EXPECT_EQ(found.servers.size(), 1u);

  // A project with neither file gives no servers and no problems.
  TempDir empty;
  EXPECT_TRUE(readProjectServers(empty.path()).servers.empty());
  EXPECT_TRUE(readProjectServers(empty.path()).problems.empty());
}

TEST(McpServerConfig, ProjectFileLinkedOutsideIsNotRead) {
  TempDir outside;
  writeText(outside / "servers.json", R"({"mcpServers": {"x": {"command": "von-draussen"}}})");
  TempDir project;
  // A .mcp.json that links to a file outside the project is not read and counts as one problem.
  std::filesystem::create_symlink(outside / "servers.json", project / ".mcp.json");
  ProjectServers found = readProjectServers(project.path());
  EXPECT_TRUE(found.servers.empty());
  EXPECT_EQ(found.problems.size(), 1u);
}

}  // namespace
}  // namespace varnix
