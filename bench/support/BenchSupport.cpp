/*
 * Adds cold runs and comparison tables to Google Benchmark programs. RunWithRatios runs the
 * benchmarks through a RatioReporter, which prints the usual console output and keeps each
 * instance's repetition times. When the run ends it prints median ratios for the given pairs of
 * our and the peer's benchmarks, and warm-against-cold figures. A benchmark registered with
 * RegisterCold runs each iteration by starting this same executable again, with a filter and an
 * environment variable that names a temporary file. That fresh process registers the instance with
 * one iteration and writes its figures through ColdProcessReporter, and the parent reads them back
 * as manual time. RegisterCold reads the variable when it registers, so registration and
 * RunWithRatios must both run in the program's main.
 */
#include "BenchSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The inherited environment, which RunColdProcess copies into the fresh process.
extern char** environ;

namespace bench {

namespace {

// Reads a line such as "VmHWM:  204800 kB" from the process's status file and returns the number
// in MiB (200 here), or 0 if the field is absent.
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
    // 0 for no values, which MedianNs's callers treat as no figure.
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // Works on a sorted copy; an even count averages the middle two, so {4, 1, 3, 2} gives 2.5.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Nanoseconds(const benchmark::BenchmarkReporter::Run& r)
{
    // Converts from the run's own unit through the library's per-second multipliers: 2.5 in
    // milliseconds becomes 2.5 × 1e9 / 1e3 = 2.5e6 ns.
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
    // 1,500,000 prints as "1.50 ms", 2,300 as "2.30 us" and 850 as "850.0 ns".
    if (ns >= 1e6)
        std::snprintf(buf, sizeof buf, "%.2f ms", ns / 1e6);
    else if (ns >= 1e3)
        std::snprintf(buf, sizeof buf, "%.2f us", ns / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.1f ns", ns);
    return buf;
}

// Where a cold benchmark's fresh process writes its figures; set only there.
constexpr const char* kColdResultVariable = "BENCH_COLD_RESULT";

std::string& ProgramName()
{
    // Replaced with argv[0] by RunWithRatios and passed as the fresh process's argv[0]; the
    // program itself is started through /proc/self/exe.
    static std::string name = "bench";
    return name;
}

// "BM_Name/cold/args" -> "BM_Name/args"; empty when the instance is not cold.
std::string WarmTwin(const std::string& instance)
{
    const std::string suffix = kColdSuffix;
    // A match counts only when the suffix ends the name or is followed by '/', so a longer path
    // component that merely begins with it does not qualify.
    for (size_t at = instance.find(suffix); at != std::string::npos;
         at = instance.find(suffix, at + 1)) {
        const size_t end = at + suffix.size();
        if (end == instance.size() || instance[end] == '/')
            return instance.substr(0, at) + instance.substr(end);
    }
    return std::string();
}

std::string RegexLiteral(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // Escapes regular-expression metacharacters so that names match literally: "BM_A.b"
        // becomes "BM_A\.b". '/' needs no escape.
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

struct ColdFigures
{
    std::string error; // empty when the fresh process ran
    double ns = 0;
    std::map<std::string, double> counters;
};

// Reads "key value" pairs. "time" is the run's nanoseconds, any other key is a counter, and
// "error" stops the reading with the rest of its line as the message. A file without "time" (for
// example an empty one) also yields an error.
ColdFigures ReadColdFigures(const std::string& path)
{
    ColdFigures figures;
    std::ifstream in(path);
    std::string key;
    bool timed = false;
    while (in >> key) {
        if (key == "error") {
            std::getline(in, figures.error);
            return figures;
        }
        double value = 0;
        in >> value;
        if (key == "time") {
            figures.ns = value;
            timed = true;
        } else {
            figures.counters[key] = value;
        }
    }
    if (!timed)
        figures.error = "the fresh process gave no figure (does main() run RunWithRatios?)";
    return figures;
}

// Starts this program afresh on the one instance that `pattern` (a regular
// expression without the suffixes) matches, and waits for its figures.
ColdFigures RunColdProcess(const std::string& pattern)
{
    // mkstemp creates the file; only its path is passed on, and the fresh process overwrites it.
    char path[] = "/tmp/bench-cold-XXXXXX";
    const int fd = mkstemp(path);
    ColdFigures figures;
    if (fd < 0) {
        figures.error = "no temporary file for the fresh process";
        return figures;
    }
    close(fd);

    // Everything is built before the spawn: the parent may run other threads.
    // The fresh process registers the instance with one iteration.
    const std::string filter = "--benchmark_filter=^" + pattern + "/iterations:1(/|$)";
    // Our own variable goes first, and any inherited variable of the same name is left out, so the
    // fresh process sees exactly one.
    std::vector<std::string> env = {std::string(kColdResultVariable) + "=" + path};
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind(std::string(kColdResultVariable) + "=", 0) != 0)
            env.emplace_back(*e);
    std::vector<char*> envp,
        argv = {ProgramName().data(), const_cast<char*>(filter.c_str()), nullptr};
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Its console output would interleave with ours; its errors still show.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard error is left as it is.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // Failing to start, exiting nonzero or dying by a signal all give an error, and in those cases
    // the file is not read.
    if (spawned != 0)
        figures.error = "the fresh process did not start";
    else if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        figures.error = "the fresh process failed";
    else
        figures = ReadColdFigures(path);
    // The temporary file is removed in every case once the figures are read.
    std::remove(path);
    return figures;
}

// In the fresh process: hands the one run's figures back to the parent.
class ColdProcessReporter : public benchmark::BenchmarkReporter
{
public:
    explicit ColdProcessReporter(std::string path) : FPath(std::move(path)) {}

    // Returning true lets the run go on.
    bool ReportContext(const Context&) override { return true; }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            // Only the first iteration run is written; aggregates and any later runs are skipped.
            if (r.run_type != Run::RT_Iteration || FDone)
                continue;
            FDone = true;
            std::ofstream out(FPath, std::ios::trunc);
            if (r.error_occurred) {
                out << "error " << r.error_message << "\n";
                continue;
            }
            // Seventeen significant digits let the parent read back the same double.
            out.precision(17);
            out << "time " << Nanoseconds(r) << "\n";
            for (const auto& [name, counter] : r.counters)
                if (name.find_first_of(" \t\n") == std::string::npos)
                    out << name << " " << double(counter.value) << "\n";
        }
    }

private:
    std::string FPath;
    bool FDone = false;
};

} // namespace

bool IsColdProcess()
{
    // Any value counts, even an empty one.
    return std::getenv(kColdResultVariable) != nullptr;
}

benchmark::internal::Benchmark* RegisterCold(const std::string& name,
                                             void (*function)(benchmark::State&),
                                             const std::vector<std::vector<int64_t>>& args)
{
    const std::string cold = name + kColdSuffix;
    benchmark::internal::Benchmark* b = nullptr;
    if (IsColdProcess()) {
        // In the fresh process: the plain function, timed in real time, with one iteration, which
        // is the name the parent's filter expects.
        b = benchmark::RegisterBenchmark(cold.c_str(), function)->Iterations(1)->UseRealTime();
    } else {
        // Every argument set is taken to have as many values as the first one.
        const size_t arity = args.empty() ? 0 : args.front().size();
        b = benchmark::RegisterBenchmark(
                cold.c_str(),
                [cold, arity](benchmark::State& state) {
                    // Arguments may be named ("threads:1").
                    std::string pattern = RegexLiteral(cold);
                    // Example: with a single argument 8, the pattern is the escaped cold name
                    // followed by "/([A-Za-z0-9_]+:)?8", which also matches "/threads:8".
                    for (size_t i = 0; i < arity; ++i)
                        pattern += "/([A-Za-z0-9_]+:)?" +
                                   RegexLiteral(std::to_string(state.range(int(i))));
                    ColdFigures figures;
                    for (auto _ : state) {
                        // One fresh process per iteration, and Iterations(1) makes that one per
                        // repetition; its time becomes this iteration's manual time.
                        figures = RunColdProcess(pattern);
                        if (!figures.error.empty()) {
                            state.SkipWithError(figures.error.c_str());
                            break;
                        }
                        state.SetIterationTime(figures.ns * 1e-9);
                    }
                    // After an error the counters are empty, so none are set.
                    for (const auto& [counter, value] : figures.counters)
                        state.counters[counter] = value;
                })
                ->Iterations(1)
                ->UseManualTime();
    }
    // The same argument sets go to both forms, so the parent's pattern and the child's instance
    // name agree.
    for (const std::vector<int64_t>& set : args)
        b->Args(set);
    return b;
}

double ResidentMiB()
{
    return StatusMiB("VmRSS");
}

double PeakResidentMiB()
{
    return StatusMiB("VmHWM");
}

long MinorFaults()
{
    rusage usage{};
    // 0 if getrusage fails.
    return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_minflt : 0;
}

bool ResetPeakResident()
{
    // "5" resets the peak resident set size of the process.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    // False if the file could not be opened or the write failed.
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
        // Only the first sighting of an instance records its place (family, then instance within
        // the family) and adds it to FOrder.
        if (FRegistered.emplace(instance, std::pair(r.family_index, r.per_family_instance_index))
                .second)
            FOrder.push_back(instance);
        // Iteration runs collect repetition times; the library's median aggregate is kept only as
        // a fallback.
        if (r.run_type == Run::RT_Iteration)
            FRepetitions[instance].push_back(Nanoseconds(r));
        else if (r.aggregate_name == "median")
            FMedianAggregate[instance] = Nanoseconds(r);
    }
}

double RatioReporter::MedianNs(const std::string& instance) const
{
    // Our own median of the repetitions comes first, then the library's median aggregate, and 0 if
    // neither exists.
    const auto reps = FRepetitions.find(instance);
    if (reps != FRepetitions.end() && !reps->second.empty())
        return Median(reps->second);
    const auto agg = FMedianAggregate.find(instance);
    return agg != FMedianAggregate.end() ? agg->second : 0;
}

void RatioReporter::Finalize()
{
    ConsoleReporter::Finalize();
    // Repetitions taken in random turn come in any order; the tables keep the
    // order of registration.
    std::stable_sort(FOrder.begin(), FOrder.end(), [this](const auto& a, const auto& b) {
        // Pairs compare family first, then the instance within the family.
        return FRegistered.at(a) < FRegistered.at(b);
    });
    PrintRatios();
    PrintWarmAndCold();
    std::fflush(stdout);
}

void RatioReporter::PrintRatios() const
{
    bool header = false;
    for (const Comparison& c : FComparisons) {
        for (const std::string& instance : FOrder) {
            // Pair each instance of ours with the peer's instance of the same arguments.
            if (instance != c.ours && instance.rfind(c.ours + "/", 0) != 0)
                continue;
            const std::string args = instance.substr(c.ours.size());
            const double ours = MedianNs(instance);
            const double peer = MedianNs(c.peer + args);
            // Rows are skipped when either side has no median, for example when it was filtered
            // out or failed.
            if (ours <= 0 || peer <= 0)
                continue;
            if (!header) {
                std::printf("\nmedian real time, ours over the peer's\n");
                std::printf("%-36s %14s %14s %8s\n", "comparison", "ours", "peer", "ratio");
                header = true;
            }
            const std::string name = c.label + (args.empty() ? "" : " " + args.substr(1));
            // A ratio above 1 means ours took longer than the peer's.
            std::printf("%-36s %14s %14s %8.2f\n", name.c_str(), Text(ours).c_str(),
                        Text(peer).c_str(), ours / peer);
        }
    }
    if (!header && !FComparisons.empty())
        std::printf("\nno comparison ran (filtered out or failed)\n");
}

void RatioReporter::PrintWarmAndCold() const
{
    bool header = false;
    for (const std::string& instance : FOrder) {
        const std::string warm = WarmTwin(instance);
        const double cold = MedianNs(instance);
        // Only cold instances that have a figure get a row; a cold run without a warm twin shows
        // dashes.
        if (warm.empty() || cold <= 0)
            continue;
        if (!header) {
            std::printf("\nwarm median and cold first call (each in a fresh process)\n");
            std::printf("%-36s %14s %14s %10s\n", "benchmark", "warm", "cold", "cold/warm");
            header = true;
        }
        const double w = MedianNs(warm);
        if (w > 0)
            std::printf("%-36s %14s %14s %10.2f\n", warm.c_str(), Text(w).c_str(),
                        Text(cold).c_str(), cold / w);
        else
            std::printf("%-36s %14s %14s %10s\n", warm.c_str(), "-", Text(cold).c_str(), "-");
    }
}

int RunWithRatios(int& argc, char** argv, std::vector<Comparison> comparisons)
{
    if (argc > 0)
        ProgramName() = argv[0];
    benchmark::Initialize(&argc, argv);
    // Any argument the library did not consume stops the program with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The fresh process reports through the file; only the parent prints the tables.
    if (const char* result = std::getenv(kColdResultVariable)) {
        ColdProcessReporter reporter(result);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        RatioReporter reporter(std::move(comparisons));
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    benchmark::Shutdown();
    // 0 even when benchmarks ended with errors; those show in the output instead.
    return 0;
}

int RunBenchmarks(int& argc, char** argv)
{
    return RunWithRatios(argc, argv, {});
}

void DefaultFlags(int& argc, char**& argv, const std::vector<std::string>& defaults)
{
    // The fresh process is left as it is, so it runs with exactly the filter its parent gave it.
    if (IsColdProcess() || argc < 1)
        return;
    // Initialize keeps pointers into the list for the life of the program.
    static std::vector<std::string> strings;
    static std::vector<char*> list;
    strings.assign(argv, argv + argc);
    // Defaults go right after argv[0], so the command line's own flags come after them: {"bench",
    // "--x"} with {"--d"} becomes {"bench", "--d", "--x"}.
    strings.insert(strings.begin() + 1, defaults.begin(), defaults.end());
    list.clear();
    for (std::string& s : strings)
        list.push_back(s.data());
    list.push_back(nullptr);
    argc = int(strings.size());
    argv = list.data();
}

} // namespace bench
