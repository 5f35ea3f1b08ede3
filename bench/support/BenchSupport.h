#pragma once

// Shared by the benchmark programs: the process's resident memory, and a
// console reporter that ends with a table of our time over a peer's for each
// pair of benchmarks that do the same job.
//
// Ratios come from the median of all repetitions of each side, in every
// reporting mode: from the repetitions themselves when they are reported, else
// from the "median" aggregate (--benchmark_report_aggregates_only and
// --benchmark_display_aggregates_only pass only aggregates to the reporter).

#include <benchmark/benchmark.h>
#include <map>
#include <string>
#include <vector>

namespace bench {

/// Resident memory now (VmRSS) and its peak (VmHWM), in MiB; 0 when unknown.
double ResidentMiB();
double PeakResidentMiB();
/// Starts a new peak at the current resident memory (false when the system cannot).
bool ResetPeakResident();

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
    std::vector<Comparison> FComparisons;
    std::map<std::string, std::vector<double>> FRepetitions; // ns per iteration
    std::map<std::string, double> FMedianAggregate;          // ns per iteration
    std::vector<std::string> FOrder;                         // instances as first seen
};

/// Runs the benchmarks with a RatioReporter over the given comparisons.
int RunWithRatios(int& argc, char** argv, std::vector<Comparison> comparisons);

} // namespace bench
