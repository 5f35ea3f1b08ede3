/*
 * Tests the benchmark support code. RatioReporter collects runs as they are reported and, on
 * Finalize, prints a table that pairs each function's run with its peer's run with the same
 * arguments, as the ratio of their median times. DefaultFlags puts default flags before the
 * command line. Cold mode is tested by running the probe program with two repetitions. MakeRun
 * builds runs by hand, so the reporter tests need no timed work. ColdMode runs the probe once per
 * suite and shares its console text and JSON runs among its tests.
 */
#include "support/BenchSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace {

using BenchRun = benchmark::BenchmarkReporter::Run;

// A run of `function/args` whose iterations took `ns` each; the library
// numbers functions and their instances in the order they were registered.
BenchRun MakeRun(const std::string& function, const std::string& args, double ns,
                 const std::string& aggregate = std::string(), int64_t family = 0,
                 int64_t instance = 0)
{
    BenchRun r;
    r.family_index = family;
    r.per_family_instance_index = instance;
    r.run_name.function_name = function;
    r.run_name.args = args;
    r.run_name.time_type = "real_time";
    // An empty aggregate name makes this an ordinary repetition. Otherwise it is an aggregate row
    // such as "median".
    r.run_type = aggregate.empty() ? BenchRun::RT_Iteration : BenchRun::RT_Aggregate;
    r.aggregate_name = aggregate;
    r.iterations = 4;
    r.time_unit = benchmark::kMillisecond;
    // Accumulated time is in seconds over 4 iterations, so one iteration takes ns nanoseconds. For
    // example, ns 10 gives 4e-8 s in total. The millisecond unit affects only how the run is
    // displayed.
    r.real_accumulated_time = ns * 1e-9 * 4;
    r.cpu_accumulated_time = r.real_accumulated_time;
    return r;
}

class RatioTable : public ::testing::Test
{
protected:
    // What the reporter prints once every run is in.
    std::string Table(const std::vector<std::vector<BenchRun>>& batches)
    {
        std::ostringstream console, errors;
        reporter.SetOutputStream(&console);
        reporter.SetErrorStream(&errors);
        for (const auto& runs : batches)
            reporter.ReportRuns(runs);
        // The table is read from standard output, captured around Finalize. What ReportRuns writes
        // goes to the private console stream and is discarded.
        testing::internal::CaptureStdout();
        reporter.Finalize();
        return testing::internal::GetCapturedStdout();
    }
    // There is one pair, named "pair", whose ratio is BM_Ours over BM_Peer. Its rows are labelled
    // by the pair name and the arguments, for example "pair 1".
    bench::RatioReporter reporter{{{"pair", "BM_Ours", "BM_Peer"}}};
};

// The medians are 20 and 40, which gives 0.50. The best repetitions would give 10 over 25 = 0.40,
// and the last ones 20 over 25 = 0.80.
TEST_F(RatioTable, RatioOfTheMediansOfAllRepetitions)
{
    // The best and the last repetition would both give other ratios.
    const std::string table = Table(
        {{MakeRun("BM_Ours", "1", 10), MakeRun("BM_Ours", "1", 30), MakeRun("BM_Ours", "1", 20)},
         {MakeRun("BM_Peer", "1", 40), MakeRun("BM_Peer", "1", 100), MakeRun("BM_Peer", "1", 25)}});
    EXPECT_DOUBLE_EQ(reporter.MedianNs("BM_Ours/1"), 20);
    EXPECT_DOUBLE_EQ(reporter.MedianNs("BM_Peer/1"), 40);
    EXPECT_NE(table.find("pair 1"), std::string::npos) << table;
    EXPECT_NE(table.find("0.50"), std::string::npos) << table;
}

// Mean and stddev rows are ignored. The median rows give 9 over 12 = 0.75.
TEST_F(RatioTable, AggregatesOnlyGiveTheirMedians)
{
    // As --benchmark_report_aggregates_only passes them: no repetition at all.
    const std::string table =
        Table({{MakeRun("BM_Ours", "2", 12, "mean"), MakeRun("BM_Ours", "2", 9, "median"),
                MakeRun("BM_Ours", "2", 1, "stddev")},
               {MakeRun("BM_Peer", "2", 20, "mean"), MakeRun("BM_Peer", "2", 12, "median")}});
    EXPECT_DOUBLE_EQ(reporter.MedianNs("BM_Ours/2"), 9);
    EXPECT_NE(table.find("0.75"), std::string::npos) << table;
}

// Runs arrive interleaved across arguments. Pairing goes by the argument string, not by arrival
// order.
TEST_F(RatioTable, InstancesPairByTheirArguments)
{
    const std::string table = Table({{MakeRun("BM_Ours", "1", 10)},
                                     {MakeRun("BM_Ours", "8", 30)},
                                     {MakeRun("BM_Peer", "8", 40)},
                                     {MakeRun("BM_Peer", "1", 20)}});
    EXPECT_NE(table.find("pair 1"), std::string::npos) << table;
    EXPECT_NE(table.find("0.50"), std::string::npos) << table; // 10 over 20
    EXPECT_NE(table.find("pair 8"), std::string::npos) << table;
    EXPECT_NE(table.find("0.75"), std::string::npos) << table; // 30 over 40
}

// The family and instance indices give the registration order. Pair 1 is 30 over 50 and pair 2 is
// 10 over 40, and they print in that order even though they were reported in reverse.
TEST_F(RatioTable, RowsKeepTheOrderOfRegistration)
{
    // Repetitions taken in random turn report the instances in any order.
    const std::string table = Table({{MakeRun("BM_Peer", "2", 40, "", 1, 1)},
                                     {MakeRun("BM_Ours", "2", 10, "", 0, 1)},
                                     {MakeRun("BM_Peer", "1", 50, "", 1, 0)},
                                     {MakeRun("BM_Ours", "1", 30, "", 0, 0)}});
    const size_t first = table.find("pair 1"), second = table.find("pair 2");
    ASSERT_NE(first, std::string::npos) << table;
    ASSERT_NE(second, std::string::npos) << table;
    EXPECT_LT(first, second) << table;
    EXPECT_NE(table.find("0.60", first), std::string::npos) << table; // 30 over 50
    EXPECT_NE(table.find("0.25", second), std::string::npos) << table;
}

// A failed run contributes no median (0), and its row says that no comparison ran.
TEST_F(RatioTable, MissingPeerOrFailedRunLeavesNoRatio)
{
    BenchRun failed = MakeRun("BM_Peer", "1", 5);
    failed.error_occurred = true;
    failed.error_message = "skipped";
    const std::string table = Table({{MakeRun("BM_Ours", "1", 10)}, {failed}});
    EXPECT_EQ(reporter.MedianNs("BM_Peer/1"), 0);
    EXPECT_NE(table.find("no comparison ran"), std::string::npos) << table;
}

// A cold instance is the function name plus "/cold". Here 25 over 10 = 2.50. The last run has no
// arguments and so no warm twin, but its 7 ns still shows.
TEST_F(RatioTable, ColdInstancesSitBesideTheirWarmTwins)
{
    const std::string table = Table({{MakeRun("BM_Load", "1", 10)},
                                     {MakeRun("BM_Load/cold", "1", 25)},
                                     {MakeRun("BM_Load/cold", "", 7)}});
    EXPECT_NE(table.find("warm median and cold first call"), std::string::npos) << table;
    EXPECT_NE(table.find("2.50"), std::string::npos) << table; // 25 over 10
    // A cold instance without its warm twin still shows its figure.
    EXPECT_NE(table.find("7.0 ns"), std::string::npos) << table;
}

// The defaults go in right after the program name, so the user's own repetitions=7 is parsed last
// and overrides the default 3. argc grows from 3 to 5, argv may be repointed, and the list stays
// null-terminated.
TEST(DefaultFlags, GoBeforeTheCommandLineSoThatItWins)
{
    std::string program = "bench_x", own = "--benchmark_repetitions=7", other = "--flag";
    char* given[] = {program.data(), own.data(), other.data(), nullptr};
    int argc = 3;
    char** argv = given;
    bench::DefaultFlags(argc, argv, {"--benchmark_repetitions=3", "--benchmark_min_time=1"});
    ASSERT_EQ(argc, 5);
    const std::vector<std::string> got(argv, argv + argc);
    EXPECT_EQ(got, (std::vector<std::string>{"bench_x", "--benchmark_repetitions=3",
                                             "--benchmark_min_time=1", "--benchmark_repetitions=7",
                                             "--flag"}));
    EXPECT_EQ(argv[argc], nullptr);
}

// The probe program run with two repetitions of everything: its warm and
// cold instances, as its JSON output lists them.
class ColdMode : public ::testing::Test
{
protected:
    // The probe runs once for the whole suite. Its JSON file lives in a temporary directory that
    // is removed when this function returns, after the file has been read.
    static void SetUpTestSuite()
    {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString out = dir.filePath("runs.json");
        QProcess probe;
        probe.start(COLD_PROBE, {"--benchmark_repetitions=2", "--benchmark_out=" + out,
                                 "--benchmark_out_format=json"});
        ASSERT_TRUE(probe.waitForFinished(60000));
        ASSERT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
        // Both results are kept on the heap in static pointers, so every test in the suite can
        // read them. TearDownTestSuite frees them.
        console = new std::string(probe.readAllStandardOutput().toStdString());
        QFile file(out);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        runs = new QJsonArray(QJsonDocument::fromJson(file.readAll())["benchmarks"].toArray());
    }
    static void TearDownTestSuite()
    {
        delete runs;
        delete console;
    }

    // Keeps only ordinary repetitions. The names carry the "/iterations:" suffix from the probe's
    // fixed iteration count, and the run_type check drops aggregate rows.
    static std::vector<QJsonObject> Repetitions(const QString& instance)
    {
        std::vector<QJsonObject> found;
        for (const QJsonValue& v : *runs)
            if (v["run_name"].toString().startsWith(instance + "/iterations:") &&
                v["run_type"].toString() == "iteration")
                found.push_back(v.toObject());
        return found;
    }

    static inline QJsonArray* runs = nullptr;
    static inline std::string* console = nullptr;
};

TEST_F(ColdMode, EachColdRepetitionIsTheFirstCallOfItsOwnProcess)
{
    std::set<int> warmPids, coldPids;
    for (const char* arg : {"3", "5"}) {
        const auto warm = Repetitions(QString("BM_Probe/n:%1").arg(arg));
        const auto cold = Repetitions(QString("BM_Probe/cold/n:%1").arg(arg));
        ASSERT_EQ(warm.size(), 2u) << arg;
        ASSERT_EQ(cold.size(), 2u) << arg;
        for (const QJsonObject& w : warm) {
            // All warm repetitions share one process, whose counter only grows, so each repetition
            // has seen at least its own 4 calls.
            EXPECT_GE(w["calls"].toDouble(), 4) << arg;
            warmPids.insert(w["pid"].toInt());
        }
        for (const QJsonObject& c : cold) {
            EXPECT_FALSE(c["error_occurred"].toBool())
                << c["error_message"].toString().toStdString();
            // A cold repetition sees exactly one call, because it is the first call of a new
            // process.
            EXPECT_EQ(c["calls"].toDouble(), 1) << arg;
            EXPECT_EQ(c["arg"].toDouble(), QString(arg).toDouble())
                << "the arguments reach the fresh process";
            EXPECT_GT(c["real_time"].toDouble(), 0) << arg;
            coldPids.insert(c["pid"].toInt());
        }
    }
    EXPECT_EQ(warmPids.size(), 1u);
    // Two arguments times two repetitions gives four new processes, and none of them is the warm
    // process.
    EXPECT_EQ(coldPids.size(), 4u) << "one fresh process per cold repetition";
    for (int pid : warmPids)
        EXPECT_EQ(coldPids.count(pid), 0u);
}

TEST_F(ColdMode, ConsoleEndsWithTheWarmAndColdTable)
{
    // The table must come after the runs and list both of the probe's argument instances.
    const size_t table = console->find("warm median and cold first call");
    ASSERT_NE(table, std::string::npos) << *console;
    EXPECT_NE(console->find("BM_Probe/n:3", table), std::string::npos) << *console;
    EXPECT_NE(console->find("BM_Probe/n:5", table), std::string::npos) << *console;
}

} // namespace
