// A streamed reply through `chat` with every callback set: the throughput on
// a 10 MB stream of small content chunks, and how long a chunk takes from
// being written by the server to its Text callback (median and 99th
// percentile), beside the same figure for a bare loopback socket.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include "fakes/chunks.h"
#include "model/client.h"

namespace {

using namespace varnix;
using Clock = std::chrono::steady_clock;

Live countingLive(size_t& pieces) {
  Live live;
  live.Text = [&pieces](std::string_view) { ++pieces; };
  live.Thought = [&pieces](std::string_view) { ++pieces; };
  live.Tool = [&pieces](std::string_view, std::string_view) { ++pieces; };
  live.Read = [](int64_t) {};
  live.Queue = [](int64_t) {};
  return live;
}

Profile profileFor(const std::string& base) {
  Profile p;
  p.BaseURL = base;
  p.Model = "fake-model";
  return p;
}

std::vector<Message> question() {
  Message m;
  m.Role = "user";
  m.Content = "Erzähl etwas.";
  return {m};
}

// A loopback server whose one reply is written by `write`.
class StreamServer {
 public:
  using Writer = std::function<bool(httplib::DataSink&)>;

  explicit StreamServer(Writer write) : write_(std::move(write)) {
    // Small writes go out at once, as a streaming server sends them.
    server_.set_tcp_nodelay(true);
    server_.Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
        if (!write_(sink)) return false;
        sink.done();
        return true;
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~StreamServer() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

 private:
  Writer write_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// ~10 MB of content chunks as a real server writes them.
std::string tenMegabytes(size_t& chunks) {
  std::string body;
  const std::string words[] = {"Hallo ", "Welt, ", "das ", "ist ", "ein ", "Test ", "mit ", "Wörtern. "};
  chunks = 0;
  while (body.size() < 10'000'000) body += fake::text(words[chunks++ % 8]).bytes;
  body += fake::finish("stop").bytes + fake::usage(100, static_cast<int64_t>(chunks), 50).bytes + fake::done().bytes;
  return body;
}

void BM_ChatThroughput(benchmark::State& state) {
  size_t chunks = 0;
  const std::string body = tenMegabytes(chunks);
  // Written in pieces of 64 KiB from memory, so that the client sets the pace.
  StreamServer server([&body](httplib::DataSink& sink) {
    for (size_t at = 0; at < body.size(); at += 65536) {
      const size_t n = std::min<size_t>(65536, body.size() - at);
      if (!sink.write(body.data() + at, n)) return false;
    }
    return true;
  });
  Client client(profileFor(server.base()));
  size_t pieces = 0;
  const Live live = countingLive(pieces);
  for (auto _ : state) {
    ChatReply r = client.chat(Context(), question(), {}, live, [] {});
    if (r.error || r.finish != "stop") state.SkipWithError("the call failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(BM_ChatThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

// A server that writes paced chunks whose content is the time they were written.
void BM_TextLatency(benchmark::State& state) {
  constexpr int kChunks = 5000;
  constexpr auto kPace = std::chrono::microseconds(200);
  StreamServer server([&](httplib::DataSink& sink) {
    auto next = Clock::now();
    for (int i = 0; i < kChunks; ++i) {
      next += kPace;
      while (Clock::now() < next) {
      }
      const std::string line = fake::text(std::to_string(Clock::now().time_since_epoch().count())).bytes;
      if (!sink.write(line.data(), line.size())) return false;
    }
    const std::string end = fake::finish("stop").bytes + fake::done().bytes;
    return sink.write(end.data(), end.size());
  });
  Client client(profileFor(server.base()));
  std::vector<double> micros;
  micros.reserve(kChunks);
  size_t pieces = 0;
  Live live = countingLive(pieces);
  live.Text = [&](std::string_view stamp) {
    const auto now = Clock::now().time_since_epoch().count();
    Clock::rep sent = 0;
    std::from_chars(stamp.data(), stamp.data() + stamp.size(), sent);
    micros.push_back(static_cast<double>(now - sent) / 1000.0);
  };
  for (auto _ : state) {
    micros.clear();
    ChatReply r = client.chat(Context(), question(), {}, live, [] {});
    if (r.error) state.SkipWithError("the call failed");
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  }
}
BENCHMARK(BM_TextLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The same pacing over a bare loopback socket: what the machine itself adds
// (scheduling, the network stack), to read the figures above against.
void BM_SocketBaseline(benchmark::State& state) {
  static constexpr int kStamps = 5000;
  static constexpr auto kPace = std::chrono::microseconds(200);
  std::vector<double> micros;
  for (auto _ : state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::thread writer([listener] {
      const int peer = ::accept(listener, nullptr, nullptr);
      const int one = 1;
      ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto next = Clock::now();
      for (int i = 0; i < kStamps; ++i) {
        next += kPace;
        while (Clock::now() < next) {
        }
        const Clock::rep stamp = Clock::now().time_since_epoch().count();
        if (::write(peer, &stamp, sizeof stamp) != sizeof stamp) break;
      }
      ::close(peer);
    });
    const int reader = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(reader, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    Clock::rep stamp = 0;
    micros.clear();
    while (::recv(reader, &stamp, sizeof stamp, MSG_WAITALL) == sizeof stamp) {
      micros.push_back(static_cast<double>(Clock::now().time_since_epoch().count() - stamp) / 1000.0);
    }
    writer.join();
    ::close(reader);
    ::close(listener);
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  }
}
BENCHMARK(BM_SocketBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
