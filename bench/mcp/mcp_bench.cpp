// MCP servers as a coding session meets them: three program servers started
// until their tools can be offered, and one tool call through the client
// beside the same call written straight to the server's input.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "mcp/client.h"
#include "mcp/server_link.h"
#include "mcp/stdio_transport.h"
#include "platform/process.h"

namespace {

using namespace std::chrono_literals;

// The scoped package folder under the node_modules path given to the build as NODE_MODULES.
const std::string kPackages = std::string(NODE_MODULES) + "/@modelcontextprotocol";

// Both server scripts must exist. Otherwise the benchmark is marked skipped, and each caller
// returns before its loop.
bool packagesThere(benchmark::State& state) {
  if (std::filesystem::exists(kPackages + "/server-everything/dist/index.js") &&
      std::filesystem::exists(kPackages + "/server-filesystem/dist/index.js")) {
    return true;
  }
  state.SkipWithError("npm-Pakete der MCP-Server fehlen (scripts/setup.sh test)");
  return false;
}

// A config that starts the "everything" server over stdio with node. The name only tells links
// apart.
varnix::McpServerConfig everything(const std::string& name) {
  varnix::McpServerConfig c;
  c.Name = name;
  c.Command = "node";
  c.Args = {kPackages + "/server-everything/dist/index.js", "stdio"};
  return c;
}

// Each iteration builds three links and starts them on parallel threads. Its time is therefore
// near the slowest start, not the sum of all three.
void BM_ThreeStdioServersToTools(benchmark::State& state) {
  if (!packagesThere(state)) return;
  const std::string folder = std::filesystem::temp_directory_path().string();
  varnix::McpServerConfig files;
  files.Name = "dateien";
  files.Command = "node";
  files.Args = {kPackages + "/server-filesystem/dist/index.js", folder};
  for (auto _ : state) {
    std::vector<std::unique_ptr<varnix::McpServerLink>> links;
    for (const varnix::McpServerConfig& c : {everything("eins"), everything("zwei"), files}) {
      varnix::McpLinkOptions o;
      o.clientVersion = "bench";
      links.push_back(std::make_unique<varnix::McpServerLink>(c, o));
    }
    std::vector<std::thread> starting;
    // Atomic because up to three starting threads may increment it at once.
    std::atomic<int> failed{0};
    for (auto& l : links) {
      // The threads hold raw pointers. The links vector owns the links and outlives the joins
      // below.
      starting.emplace_back([&failed, link = l.get()] {
        if (!link->start(varnix::Context())) ++failed;
      });
    }
    for (std::thread& t : starting) t.join();
    if (failed > 0) state.SkipWithError("ein Server startete nicht");
    // Destroying the links, and with them their server processes, is kept out of the timing.
    state.PauseTiming();
    links.clear();
    state.ResumeTiming();
  }
}
// Fixed at five iterations because each one spawns three node processes. Real time is used because
// the work happens in threads and child processes.
BENCHMARK(BM_ThreeStdioServersToTools)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_EchoCallThroughClient(benchmark::State& state) {
  if (!packagesThere(state)) return;
  // One client is connected once before the loop, so each iteration times a single echo round trip
  // through callTool.
  varnix::McpClient client(std::make_unique<varnix::StdioTransport>(everything("everything"), ""), "bench", nullptr);
  if (!client.connect(varnix::Context())) {
    state.SkipWithError("Server startet nicht");
    return;
  }
  const varnix::json args = {{"message", "hallo"}};
  for (auto _ : state) {
    auto r = client.callTool("echo", args, varnix::Context());
    if (!r) state.SkipWithError("Aufruf gescheitert");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_EchoCallThroughClient)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The peer: the same call as a line written to the server and its answer line
// awaited, with nothing of ours in between.
void BM_EchoCallWrittenStraight(benchmark::State& state) {
  if (!packagesThere(state)) return;
  std::mutex mu;
  std::condition_variable cv;
  std::string pending;
  int64_t answered = -1;
  varnix::ProcessSpec spec;
  spec.program = "node";
  spec.args = everything("everything").Args;
  spec.liveInput = true;
  // Output arrives in arbitrary pieces, so bytes collect in pending until a newline completes a
  // line. Each line is parsed without exceptions, and only an integer id is recorded. The callback
  // runs on another thread, hence the mutex.
  spec.output = [&](std::string_view b) {
    std::lock_guard lock(mu);
    pending.append(b);
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      const auto msg = varnix::json::parse(pending.substr(0, nl), nullptr, false);
      if (msg.is_object() && msg.contains("id") && msg["id"].is_number_integer()) answered = msg["id"].get<int64_t>();
    }
    cv.notify_all();
  };
  spec.errors = [](std::string_view) {};
  auto group = varnix::startGroup(std::move(spec));
  if (!group) {
    state.SkipWithError("Server startet nicht");
    return;
  }
  // Writes one line, then waits up to 10 s for an answer bearing that id. Returns false on a
  // failed write or a timeout.
  auto exchange = [&](const std::string& line, int64_t id) {
    if (!(*group)->writeInput(line + "\n", varnix::Context())) return false;
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return answered == id; });
  };
  // The initialize request with id 0 must be answered before tools can be called.
  if (!exchange(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})", 0)) {
    state.SkipWithError("Server antwortet nicht");
    return;
  }
  // A notification gets no answer, so it is written without waiting.
  if (!(*group)->writeInput("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n", varnix::Context())) {
    state.SkipWithError("Server liest nicht");
    return;
  }
  // Ids start at 1 after initialize's 0. Each call waits for its own id, and id - 1 is the id just
  // sent.
  int id = 1;
  for (auto _ : state) {
    const std::string call = R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) +
                             R"(,"method":"tools/call","params":{"name":"echo","arguments":{"message":"hallo"}}})";
    if (!exchange(call, id - 1)) state.SkipWithError("keine Antwort");
  }
  (*group)->closeInput();
  (*group)->kill();
  (*group)->release(false);
}
BENCHMARK(BM_EchoCallWrittenStraight)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
