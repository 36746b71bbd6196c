// The search for model servers on this machine while one port takes the
// connection and never answers (goal: the whole search under 250 ms), beside
// the same search without that port as the baseline of the same run.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "fakes/server_kinds.h"
#include "model/local_servers.h"

namespace {

using namespace varnix;
using namespace varnix::fake;

double localSearchWorst(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

void searchServers(benchmark::State& state, bool withHangingPort) {
  FakeModelServer llama, plain, stuck;
  likeLlama(llama, 32768);
  modelsOnly(plain, {"lokal"});
  hanging(stuck, std::chrono::seconds(60));
  LocalSearch search = localSearch();
  search.ports = {llama.port(), plain.port(), closedPort(), closedPort(), closedPort()};
  if (withHangingPort) search.ports.insert(search.ports.begin(), stuck.port());
  size_t found = 0;
  for (auto _ : state) {
    found = findLocalServers(Context(), search).size();
    benchmark::DoNotOptimize(found);
  }
  if (found != 2) state.SkipWithError("the answering servers were not both found");
  state.counters["found"] = static_cast<double>(found);
}

void SearchWithAHangingPort(benchmark::State& state) { searchServers(state, true); }
void SearchWithoutAHangingPort(benchmark::State& state) { searchServers(state, false); }

BENCHMARK(SearchWithAHangingPort)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2)
    ->Repetitions(5)
    ->ComputeStatistics("worst", localSearchWorst)
    ->ReportAggregatesOnly();
BENCHMARK(SearchWithoutAHangingPort)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10)
    ->Repetitions(5)
    ->ComputeStatistics("worst", localSearchWorst)
    ->ReportAggregatesOnly();

}  // namespace
