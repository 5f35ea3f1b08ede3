// A benchmark program for the cold mode's test: each call reports the process
// it ran in and how many calls that process had seen, so the test can tell a
// fresh process's first call from a warm one.

#include "support/BenchSupport.h"

#include <unistd.h>

namespace {

int gCalls = 0;

void BM_Probe(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(++gCalls);
    state.counters["pid"] = double(getpid());
    state.counters["calls"] = gCalls;
    state.counters["arg"] = state.range(0);
}
// Named arguments, as the cold instance must still find itself by them.
BENCHMARK(BM_Probe)->Arg(3)->Arg(5)->ArgName("n")->Iterations(4);
[[maybe_unused]] auto* const gCold =
    bench::RegisterCold("BM_Probe", BM_Probe, {{3}, {5}})->ArgName("n");

} // namespace

int main(int argc, char** argv)
{
    return bench::RunBenchmarks(argc, argv);
}
