// The search for model servers on this machine while one port takes the
// connection and never answers: the whole search must stay under 500 ms.
#include <benchmark/benchmark.h>

#include "fakes/server_kinds.h"
#include "model/local_servers.h"

namespace {

using namespace varnix;
using namespace varnix::fake;

void SearchWithAHangingPort(benchmark::State& state) {
  FakeModelServer llama, plain, stuck;
  likeLlama(llama, 32768);
  modelsOnly(plain, {"lokal"});
  hanging(stuck, std::chrono::seconds(60));
  LocalSearch search = localSearch();
  search.ports = {stuck.port(), llama.port(), plain.port(), closedPort(), closedPort(), closedPort()};
  size_t found = 0;
  for (auto _ : state) {
    found = findLocalServers(Context(), search).size();
    benchmark::DoNotOptimize(found);
  }
  if (found != 2) state.SkipWithError("the answering servers were not both found");
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(SearchWithAHangingPort)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
