// The client the conformance scenarios start with the server's address as
// its last argument: shakes hands, lists the tools and calls each with
// arguments made from its schema, then ends the session.
#include <cstdio>

#include <string>

#include "base/version.h"
#include "mcp/client.h"
#include "mcp/http_transport.h"

namespace {

using varnix::json;

json sampleArguments(const json& schema) {
  json args = json::object();
  const json props = schema.value("properties", json::object());
  int n = 1;
  for (const auto& [name, prop] : props.items()) {
    const std::string type = prop.is_object() ? prop.value("type", "string") : "string";
    if (type == "number" || type == "integer") {
      args[name] = n++;
    } else if (type == "boolean") {
      args[name] = true;
    } else {
      args[name] = "x";
    }
  }
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Aufruf: %s ADRESSE\n", argv[0]);
    return 2;
  }
  varnix::McpServerConfig config;
  config.Name = "conformance";
  config.Url = argv[argc - 1];
  varnix::McpClient client(std::make_unique<varnix::HttpTransport>(config), std::string(varnix::kVersion), nullptr);
  const varnix::Context ctx = varnix::Context().withTimeout(std::chrono::seconds(20));
  if (auto connected = client.connect(ctx); !connected) {
    std::fprintf(stderr, "%s\n", connected.error().text().c_str());
    return 1;
  }
  auto tools = client.listTools(ctx);
  if (!tools) {
    std::fprintf(stderr, "%s\n", tools.error().text().c_str());
    return 1;
  }
  for (const varnix::McpTool& tool : *tools) {
    auto result = client.callTool(tool.name, sampleArguments(tool.inputSchema), ctx);
    if (!result) {
      std::fprintf(stderr, "%s: %s\n", tool.name.c_str(), result.error().text().c_str());
      return 1;
    }
    std::printf("%s: %s\n", tool.name.c_str(), result->text.c_str());
  }
  client.close();
  return 0;
}
