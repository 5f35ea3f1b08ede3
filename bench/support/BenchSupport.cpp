#include "BenchSupport.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

double StatusMiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) {
            std::istringstream in(line.substr(key.size()));
            double kib = 0;
            in >> kib;
            return kib / 1024;
        }
    return 0;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Nanoseconds(const benchmark::BenchmarkReporter::Run& r)
{
    return r.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
           benchmark::GetTimeUnitMultiplier(r.time_unit);
}

// The instance without the suffixes that repetitions, time type or thread
// count add: "BM_Name" or "BM_Name/args".
std::string Instance(const benchmark::BenchmarkReporter::Run& r)
{
    return r.run_name.args.empty() ? r.run_name.function_name
                                   : r.run_name.function_name + "/" + r.run_name.args;
}

std::string Text(double ns)
{
    char buf[32];
    if (ns >= 1e6)
        std::snprintf(buf, sizeof buf, "%.2f ms", ns / 1e6);
    else if (ns >= 1e3)
        std::snprintf(buf, sizeof buf, "%.2f us", ns / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.1f ns", ns);
    return buf;
}

} // namespace

double ResidentMiB()
{
    return StatusMiB("VmRSS");
}

double PeakResidentMiB()
{
    return StatusMiB("VmHWM");
}

bool ResetPeakResident()
{
    // "5" resets the peak resident set size of the process.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

RatioReporter::RatioReporter(std::vector<Comparison> comparisons)
    : FComparisons(std::move(comparisons))
{
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
        if (r.error_occurred)
            continue;
        const std::string instance = Instance(r);
        if (std::find(FOrder.begin(), FOrder.end(), instance) == FOrder.end())
            FOrder.push_back(instance);
        if (r.run_type == Run::RT_Iteration)
            FRepetitions[instance].push_back(Nanoseconds(r));
        else if (r.aggregate_name == "median")
            FMedianAggregate[instance] = Nanoseconds(r);
    }
}

double RatioReporter::MedianNs(const std::string& instance) const
{
    const auto reps = FRepetitions.find(instance);
    if (reps != FRepetitions.end() && !reps->second.empty())
        return Median(reps->second);
    const auto agg = FMedianAggregate.find(instance);
    return agg != FMedianAggregate.end() ? agg->second : 0;
}

void RatioReporter::Finalize()
{
    ConsoleReporter::Finalize();
    bool header = false;
    for (const Comparison& c : FComparisons) {
        for (const std::string& instance : FOrder) {
            // Pair each instance of ours with the peer's instance of the same arguments.
            if (instance != c.ours && instance.rfind(c.ours + "/", 0) != 0)
                continue;
            const std::string args = instance.substr(c.ours.size());
            const double ours = MedianNs(instance);
            const double peer = MedianNs(c.peer + args);
            if (ours <= 0 || peer <= 0)
                continue;
            if (!header) {
                std::printf("\nmedian real time, ours over the peer's\n");
                std::printf("%-36s %14s %14s %8s\n", "comparison", "ours", "peer", "ratio");
                header = true;
            }
            const std::string name = c.label + (args.empty() ? "" : " " + args.substr(1));
            std::printf("%-36s %14s %14s %8.2f\n", name.c_str(), Text(ours).c_str(),
                        Text(peer).c_str(), ours / peer);
        }
    }
    if (!header && !FComparisons.empty())
        std::printf("\nno comparison ran (filtered out or failed)\n");
    std::fflush(stdout);
}

int RunWithRatios(int& argc, char** argv, std::vector<Comparison> comparisons)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter(std::move(comparisons));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
