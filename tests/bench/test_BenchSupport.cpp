#include "support/BenchSupport.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

using BenchRun = benchmark::BenchmarkReporter::Run;

// A run of `function/args` whose iterations took `ns` each.
BenchRun MakeRun(const std::string& function, const std::string& args, double ns,
                 const std::string& aggregate = std::string())
{
    BenchRun r;
    r.run_name.function_name = function;
    r.run_name.args = args;
    r.run_name.time_type = "real_time";
    r.run_type = aggregate.empty() ? BenchRun::RT_Iteration : BenchRun::RT_Aggregate;
    r.aggregate_name = aggregate;
    r.iterations = 4;
    r.time_unit = benchmark::kMillisecond;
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
        testing::internal::CaptureStdout();
        reporter.Finalize();
        return testing::internal::GetCapturedStdout();
    }
    bench::RatioReporter reporter{{{"pair", "BM_Ours", "BM_Peer"}}};
};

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

TEST_F(RatioTable, MissingPeerOrFailedRunLeavesNoRatio)
{
    BenchRun failed = MakeRun("BM_Peer", "1", 5);
    failed.error_occurred = true;
    failed.error_message = "skipped";
    const std::string table = Table({{MakeRun("BM_Ours", "1", 10)}, {failed}});
    EXPECT_EQ(reporter.MedianNs("BM_Peer/1"), 0);
    EXPECT_NE(table.find("no comparison ran"), std::string::npos) << table;
}

} // namespace
