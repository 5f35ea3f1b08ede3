#pragma once

// Shared by the benchmark programs: the process's resident memory, a console
// reporter that ends with a table of our time over a peer's for each pair of
// benchmarks that do the same job, and a cold mode for figures without a peer.
//
// Ratios come from the median of all repetitions of each side, in every
// reporting mode: from the repetitions themselves when they are reported, else
// from the "median" aggregate (--benchmark_report_aggregates_only and
// --benchmark_display_aggregates_only pass only aggregates to the reporter).
//
// Cold mode. A warm median hides what the first touch of fresh memory costs,
// which on some machines is more than the work itself. Register the same
// benchmark function a second time as cold, and run the program through
// RunWithRatios (or RunBenchmarks when there is no peer):
//
//     BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime();
//     BENCH_COLD(BM_Load)->Unit(benchmark::kMillisecond);
//     // with arguments, one set per instance: bench::RegisterCold("BM_Load", BM_Load, {{1}, {8}});
//
// "BM_Load/cold" then starts this program afresh for each of its repetitions,
// runs only BM_Load's first iteration there and reports that time (and the
// fresh process's counters) as its own. The reporter ends with a table of the
// warm median beside the cold first call. Work that main() does before the
// benchmarks also runs in the fresh process: skip what the cold benchmark does
// not need when IsColdProcess() is true. Cold instances pair with a peer's
// cold instances like any other ("BM_Ours/cold" with "BM_Peer/cold").

#include <benchmark/benchmark.h>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

/// Resident memory now (VmRSS) and its peak (VmHWM), in MiB; 0 when unknown.
double ResidentMiB();
double PeakResidentMiB();
/// Starts a new peak at the current resident memory (false when the system cannot).
bool ResetPeakResident();
/// Page faults of the process so far that needed no disk (first touches of
/// fresh memory among them).
long MinorFaults();

/// One comparison: the benchmark functions of ours and of the peer, whose
/// instances are paired by their arguments ("BM_Ours/2" with "BM_Peer/2").
struct Comparison
{
    std::string label;
    std::string ours;
    std::string peer;
};

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    explicit RatioReporter(std::vector<Comparison> comparisons);

    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

    /// Median real time per iteration of an instance ("BM_Name/args"), in
    /// nanoseconds; 0 when it did not run.
    double MedianNs(const std::string& instance) const;

private:
    void PrintRatios() const;
    void PrintWarmAndCold() const;

    std::vector<Comparison> FComparisons;
    std::map<std::string, std::vector<double>> FRepetitions;        // ns per iteration
    std::map<std::string, double> FMedianAggregate;                 // ns per iteration
    std::vector<std::string> FOrder;                                // instances as registered
    std::map<std::string, std::pair<int64_t, int64_t>> FRegistered; // family, instance
};

/// Runs the benchmarks with a RatioReporter over the given comparisons; in a
/// cold benchmark's fresh process, runs that one benchmark and hands its
/// figures back.
int RunWithRatios(int& argc, char** argv, std::vector<Comparison> comparisons);
/// The same without comparisons: the console, the warm and cold table.
int RunBenchmarks(int& argc, char** argv);

/// Flags the program takes unless its command line sets them: argc and argv
/// are pointed at a list with `defaults` before the program's own arguments
/// (a flag given twice takes its last value). A cold benchmark's fresh
/// process gets none. Call before RunWithRatios.
void DefaultFlags(int& argc, char**& argv, const std::vector<std::string>& defaults);

/// True in the fresh process that a cold benchmark started.
bool IsColdProcess();

/// Registers `function` once more as "name/cold" (one instance per set of
/// arguments, none when `args` is empty): each repetition runs its first
/// iteration in a fresh process of this program.
benchmark::internal::Benchmark* RegisterCold(const std::string& name,
                                             void (*function)(benchmark::State&),
                                             const std::vector<std::vector<int64_t>>& args = {});

/// The suffix that marks a cold instance's name.
inline constexpr const char* kColdSuffix = "/cold";

} // namespace bench

#define BENCH_CONCAT_(a, b) a##b
#define BENCH_CONCAT(a, b) BENCH_CONCAT_(a, b)
/// BENCH_COLD(BM_Name)->Unit(...): the cold twin of BENCHMARK(BM_Name).
#define BENCH_COLD(function)                                                                       \
    static benchmark::internal::Benchmark* BENCH_CONCAT(bench_cold_, __LINE__) [[maybe_unused]] =  \
        ::bench::RegisterCold(#function, function)
