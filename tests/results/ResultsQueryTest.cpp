// The results history's queries over a small table of runs, the same cases on a SQLite file and on a
// PostgreSQL server the test starts itself (skipped, with the reason, where there is none): the
// runs with their filters and order, a run by id or prefix, the trend of a label with its
// statistics and process capability, the yield by day and by station; and the texts made of them.
#include "results/ResultsQuery.h"
#include "HistoryTable.h"
#include "results/ResultsSchema.h"
#include "results/ResultsText.h"
#include "results/StoreLocation.h"

#ifndef _WIN32
#include "PgServer.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>

namespace fs = std::filesystem;

namespace zep::test {
namespace {

enum class Backend { Sqlite, Postgres };
void PrintTo(Backend backend, std::ostream* out) {
    *out << (backend == Backend::Sqlite ? "Sqlite" : "Postgres");
}

std::vector<std::string> Ids(const std::vector<RunSummary>& runs) {
    std::vector<std::string> ids;
    for (const auto& run : runs)
        ids.push_back(run.RunId);
    return ids;
}

class ResultsQueryTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        if (GetParam() == Backend::Postgres) {
#ifdef _WIN32
            GTEST_SKIP() << "the PostgreSQL test server runs on Linux only";
#else
            server_ = std::make_unique<PgServer>();
            if (!server_->Start()) GTEST_SKIP() << "no PostgreSQL server: " << server_->Error();
            try {
                db_ = OpenPostgres(server_->Url());
            } catch (const StoreError& error) {
                GTEST_SKIP() << "no PostgreSQL support: " << error.what();
            }
#endif
        } else {
            std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            std::replace(name.begin(), name.end(), '/', '_');
            dir_ = fs::temp_directory_path() /
                   ("zep_query_" + name + "_" + std::to_string(std::random_device{}()));
            fs::remove_all(dir_);
            fs::create_directories(dir_);
            try {
                db_ = OpenSqlite((dir_ / "results.sqlite").string());
            } catch (const StoreError& error) {
                GTEST_SKIP() << "no SQLite support: " << error.what();
            }
        }
        WriteHistory(*db_);
    }
    void TearDown() override {
        db_.reset();
        if (!dir_.empty()) {
            std::error_code ignored;
            fs::remove_all(dir_, ignored);
        }
    }

    std::vector<std::string> List(RunFilter filter) {
        return Ids(ListRuns(*db_, filter));
    }

#ifndef _WIN32
    std::unique_ptr<PgServer> server_;
#endif
    fs::path dir_;
    std::unique_ptr<StoreConnection> db_;
};

TEST_P(ResultsQueryTest, RunsComeLatestFirstWithTheirFacts) {
    EXPECT_EQ(List({}), (std::vector<std::string>{R6, R5, R4, R3, R2, R1}));
    const auto runs = ListRuns(*db_, {});
    ASSERT_EQ(runs.size(), 6u);
    const RunSummary& r1 = runs[5];
    EXPECT_EQ(r1.Started, "2026-12-12T08:00:00.000Z");
    EXPECT_EQ(r1.Ended, "2026-12-12T08:00:10.500Z");
    EXPECT_EQ(r1.Station, "benchA");
    EXPECT_EQ(r1.Operator, "anna");
    EXPECT_EQ(r1.TestSet, "/bench/Levels.ZEP_SET");
    EXPECT_EQ(r1.ContentHash, "hash-01");
    EXPECT_EQ(r1.TestKey, "T1");
    EXPECT_EQ(r1.TestText, "Level test");
    EXPECT_EQ(r1.ProgramVersion, "0.1.0");
    EXPECT_EQ(r1.Verdict, "passed");
    EXPECT_EQ(r1.ExitStatus, 0);
    EXPECT_FALSE(r1.Simulated);
    EXPECT_FALSE(r1.Stopped);
    EXPECT_TRUE(runs[1].Simulated); // R5
    EXPECT_TRUE(runs[0].Stopped);   // R6
    EXPECT_EQ(runs[0].Verdict, "aborted");
    // Never ended: incomplete, whatever else it has.
    EXPECT_EQ(runs[2].Verdict, "incomplete");
    EXPECT_EQ(runs[2].Ended, "");
    EXPECT_FALSE(runs[2].ExitStatus.has_value());
}

TEST_P(ResultsQueryTest, RunFiltersNarrowTheList) {
    struct Case {
        const char* name;
        RunFilter filter;
        std::vector<std::string> expected;
    };
    auto filter = [](std::string test, std::string station, std::string since, std::string until, bool failed,
                     size_t limit) {
        RunFilter f;
        f.Test = std::move(test);
        f.Station = std::move(station);
        f.Since = std::move(since);
        f.Until = std::move(until);
        f.FailedOnly = failed;
        f.Limit = limit;
        return f;
    };
    const Case cases[] = {
        {"test", filter("T1", "", "", "", false, 0), {R6, R4, R3, R2, R1}},
        {"other test", filter("T2", "", "", "", false, 0), {R5}},
        {"unknown test", filter("T9", "", "", "", false, 0), {}},
        {"station", filter("", "benchA", "", "", false, 0), {R5, R3, R1}},
        {"since a day", filter("", "", "2026-12-13", "", false, 0), {R6, R5, R4, R3}},
        {"until a day (exclusive)", filter("", "", "", "2026-12-13", false, 0), {R2, R1}},
        {"between times", filter("", "", "2026-12-12T08:30", "2026-12-13T10:00:00Z", false, 0), {R3, R2}},
        {"a blank for the T", filter("", "", "2026-12-13 11:00", "", false, 0), {R6, R5}},
        {"failed: every run that did not pass", filter("", "", "", "", true, 0), {R6, R4, R3, R2}},
        {"failed at one station of one test", filter("T1", "benchB", "", "", true, 0), {R6, R4, R2}},
        {"limit", filter("", "", "", "", false, 2), {R6, R5}},
        {"limit after the filters", filter("", "benchA", "", "", false, 2), {R5, R3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(List(c.filter), c.expected) << c.name;
}

TEST_P(ResultsQueryTest, RunIsLoadedWholeByIdOrPrefix) {
    std::string error;
    auto run = LoadRun(*db_, R1, error);
    ASSERT_TRUE(run) << error;
    EXPECT_EQ(run->Run.RunId, R1);
    ASSERT_EQ(run->Blocks.size(), 1u);
    const StoredBlock& block = run->Blocks[0];
    EXPECT_EQ(block.Caption, "Measure");
    EXPECT_EQ(block.State, "done");
    EXPECT_EQ(block.Verdict, "passed");
    EXPECT_EQ(block.LoopsRequested, 2);
    EXPECT_EQ(block.LoopsCompleted, 2);
    EXPECT_DOUBLE_EQ(block.Seconds, 10.25);
    // By loop, then line.
    ASSERT_EQ(block.Lines.size(), 6u);
    EXPECT_EQ(block.Lines[0].Loop, 1);
    EXPECT_EQ(block.Lines[0].Label, "Configure");
    EXPECT_FALSE(block.Lines[0].ValueText.has_value());
    EXPECT_FALSE(block.Lines[0].ValueNumber.has_value());
    const StoredLine& read = block.Lines[4];
    EXPECT_EQ(read.Loop, 2);
    EXPECT_EQ(read.LineIndex, 1);
    EXPECT_EQ(read.Label, "Sensor level");
    EXPECT_EQ(read.Command, ":READ?");
    EXPECT_EQ(read.ValueText, "-20.40");
    EXPECT_EQ(read.ValueNumber, -20.4);
    EXPECT_EQ(read.Unit, "dBm");
    EXPECT_EQ(read.Verdict, "passed");
    EXPECT_EQ(read.LimitLow, -22);
    EXPECT_EQ(read.LimitHigh, -19);
    EXPECT_EQ(read.LimitExpression, "");
    EXPECT_EQ(read.ErrorText, "(OK)");
    EXPECT_EQ(read.Milliseconds, 12.5);
    EXPECT_EQ(block.Lines[5].LimitExpression, "Sensor > -22 AND Sensor < -19");

    ASSERT_EQ(run->Instruments.size(), 2u);
    EXPECT_EQ(run->Instruments[0].Need, "GEN");
    EXPECT_EQ(run->Instruments[0].Options, "B1,B22");
    EXPECT_EQ(run->Instruments[1].Need, "PWS");
    EXPECT_EQ(run->Instruments[1].Type, "PowerSensor");
    EXPECT_EQ(run->Instruments[1].Resource, "TCPIP0::127.0.0.1::5025::SOCKET");
    EXPECT_EQ(run->Instruments[1].Identification, "ZEP,Sensor,SN1001,1.0");
    ASSERT_EQ(run->Variables.size(), 2u);
    EXPECT_EQ(run->Variables[0].Scope, "set");
    EXPECT_EQ(run->Variables[0].Name, "Freq");
    EXPECT_EQ(run->Variables[0].Value, "1000000000");
    EXPECT_EQ(run->Variables[1].Scope, "case");

    run = LoadRun(*db_, "20261212T09", error);
    ASSERT_TRUE(run) << error;
    EXPECT_EQ(run->Run.RunId, R2);
    ASSERT_EQ(run->Blocks.size(), 2u);
    EXPECT_EQ(run->Blocks[1].Caption, "Report");
    ASSERT_EQ(run->Blocks[1].Lines.size(), 1u);
    EXPECT_EQ(run->Blocks[1].Lines[0].ValueText, "ON");
    EXPECT_FALSE(run->Blocks[1].Lines[0].ValueNumber.has_value());
}

TEST_P(ResultsQueryTest, AnAmbiguousOrUnknownRunIsNamedWithTheReason) {
    std::string error;
    EXPECT_FALSE(LoadRun(*db_, "2026121", error));
    EXPECT_EQ(error.find("\"2026121\" matches 6 runs"), 0u) << error;
    EXPECT_FALSE(LoadRun(*db_, "20261212T", error));
    EXPECT_NE(error.find("matches 2 runs (" + R1 + ", " + R2 + ")"), std::string::npos) << error;
    EXPECT_FALSE(LoadRun(*db_, "zzz", error));
    EXPECT_EQ(error, "no run \"zzz\" is stored");
    // A prefix is text, not a pattern.
    EXPECT_FALSE(LoadRun(*db_, "2026121_T%", error));
    EXPECT_FALSE(LoadRun(*db_, "", error));
    EXPECT_FALSE(error.empty());
}

TEST_P(ResultsQueryTest, IncompleteRunKeepsWhatItStored) {
    std::string error;
    const auto run = LoadRun(*db_, R4, error);
    ASSERT_TRUE(run) << error;
    EXPECT_EQ(run->Run.Verdict, "incomplete");
    ASSERT_EQ(run->Blocks.size(), 2u);
    EXPECT_EQ(run->Blocks[0].State, "incomplete");
    EXPECT_EQ(run->Blocks[0].Verdict, "incomplete");
    EXPECT_EQ(run->Blocks[0].LoopsCompleted, 1);
    EXPECT_EQ(run->Blocks[0].Lines.size(), 3u);
    // A line whose block row never came still shows, in a block of its own.
    EXPECT_EQ(run->Blocks[1].Sequence, 1);
    EXPECT_EQ(run->Blocks[1].State, "incomplete");
    ASSERT_EQ(run->Blocks[1].Lines.size(), 1u);
    EXPECT_EQ(run->Blocks[1].Lines[0].Label, "Orphan");

    const auto aborted = LoadRun(*db_, R6, error);
    ASSERT_TRUE(aborted) << error;
    ASSERT_EQ(aborted->Blocks.size(), 2u);
    EXPECT_EQ(aborted->Blocks[1].State, "not run");
    EXPECT_EQ(aborted->Blocks[1].Message, "the run was stopped");
    EXPECT_TRUE(aborted->Blocks[0].Lines.empty());
}

TEST_P(ResultsQueryTest, TrendHasTheMeasuredValuesOldestFirst) {
    const auto points = Trend(*db_, "Sensor level", "T1");
    // R3's first loop has no value (a VISA error): not a point.
    struct Expected {
        std::string run;
        int loop;
        double value;
        std::string verdict;
    };
    const std::vector<Expected> expected = {{R1, 1, -20.0, "passed"}, {R1, 2, -20.4, "passed"},
                                            {R2, 1, -18.5, "failed"}, {R2, 2, -20.1, "passed"},
                                            {R3, 2, -20.6, "passed"}, {R4, 1, -21.0, "passed"}};
    ASSERT_EQ(points.size(), expected.size());
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(points[i].RunId, expected[i].run) << i;
        EXPECT_EQ(points[i].Loop, expected[i].loop) << i;
        EXPECT_EQ(points[i].Value, expected[i].value) << i;
        EXPECT_EQ(points[i].Verdict, expected[i].verdict) << i;
        EXPECT_EQ(points[i].LimitLow, -22) << i;
        EXPECT_EQ(points[i].LimitHigh, -19) << i;
    }
    EXPECT_EQ(points[0].Started, "2026-12-12T08:00:00.000Z");
    EXPECT_EQ(points[2].Station, "benchB");

    // Every test: T2's value comes last, without limits.
    const auto all = Trend(*db_, "Sensor level", "");
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all.back().RunId, R5);
    EXPECT_FALSE(all.back().LimitLow.has_value());
    EXPECT_TRUE(Trend(*db_, "Sensor level", "T9").empty());
    EXPECT_TRUE(Trend(*db_, "No such label", "").empty());
    // A label whose values are texts has no trend.
    EXPECT_TRUE(Trend(*db_, "Power", "").empty());
}

// The latest N runs are chosen in SQL; the oracle keeps them from the whole trend instead.
TEST_P(ResultsQueryTest, TrendOfTheLatestRunsIsTheTailOfTheWholeTrend) {
    for (const std::string test : {"", "T1", "T2"}) {
        const auto whole = Trend(*db_, "Sensor level", test);
        for (size_t latest = 1; latest <= 6; ++latest) {
            SCOPED_TRACE(test + " latest " + std::to_string(latest));
            std::vector<std::string> runs;
            size_t first = whole.size();
            while (first > 0) {
                const std::string& run = whole[first - 1].RunId;
                if (std::find(runs.begin(), runs.end(), run) == runs.end()) {
                    if (runs.size() == latest) break;
                    runs.push_back(run);
                }
                --first;
            }
            const auto points = Trend(*db_, "Sensor level", test, latest);
            ASSERT_EQ(points.size(), whole.size() - first);
            for (size_t i = 0; i < points.size(); ++i) {
                EXPECT_EQ(points[i].RunId, whole[first + i].RunId);
                EXPECT_EQ(points[i].Loop, whole[first + i].Loop);
                EXPECT_EQ(points[i].Value, whole[first + i].Value);
            }
        }
    }
}

TEST_P(ResultsQueryTest, TrendSummaryHasCapabilityWhereTheLimitHasTwoSides) {
    const TrendSummary summary = Summarize(Trend(*db_, "Sensor level", "T1"));
    // Values -20.0 -20.4 -18.5 -20.1 -20.6 -21.0: sum -120.6, mean -20.1; squared deviations
    // 0.01 + 0.09 + 2.56 + 0 + 0.25 + 0.81 = 3.72, s = sqrt(3.72 / 5) = sqrt(0.744).
    // Cp = (-19 - -22) / 6s; Cpk = min(-19 - -20.1, -20.1 - -22) / 3s = 1.1 / 3s.
    EXPECT_EQ(summary.Count, 6u);
    EXPECT_DOUBLE_EQ(summary.Minimum, -21.0);
    EXPECT_DOUBLE_EQ(summary.Maximum, -18.5);
    EXPECT_NEAR(summary.Mean, -20.1, 1e-12);
    EXPECT_NEAR(summary.StdDev, 0.862554346113913, 1e-12);
    EXPECT_EQ(summary.LimitLow, -22);
    EXPECT_EQ(summary.LimitHigh, -19);
    ASSERT_TRUE(summary.Cp && summary.Cpk);
    EXPECT_NEAR(*summary.Cp, 0.5796736197002103, 1e-12);
    EXPECT_NEAR(*summary.Cpk, 0.4250939877801542, 1e-12);

    // The latest value (T2's) has no limits: no capability.
    const TrendSummary all = Summarize(Trend(*db_, "Sensor level", ""));
    EXPECT_EQ(all.Count, 7u);
    EXPECT_DOUBLE_EQ(all.Maximum, -5.0);
    EXPECT_FALSE(all.LimitLow.has_value());
    EXPECT_FALSE(all.Cp.has_value());
}

TEST_P(ResultsQueryTest, YieldCountsRunsByDayAndStation) {
    auto expect = [](const YieldRow& row, const std::string& group, size_t runs, size_t passed, size_t failed,
                     size_t error, size_t aborted, size_t incomplete, std::optional<double> yield) {
        EXPECT_EQ(row.Group, group);
        EXPECT_EQ(row.Runs, runs) << group;
        EXPECT_EQ(row.Passed, passed) << group;
        EXPECT_EQ(row.Failed, failed) << group;
        EXPECT_EQ(row.Error, error) << group;
        EXPECT_EQ(row.Aborted, aborted) << group;
        EXPECT_EQ(row.Incomplete, incomplete) << group;
        ASSERT_EQ(row.Yield.has_value(), yield.has_value()) << group;
        if (yield) {
            EXPECT_NEAR(*row.Yield, *yield, 1e-12) << group;
        }
    };
    // The yield is passed over passed, failed and error: aborted and incomplete runs judge nothing.
    const auto all = Yield(*db_, "", "");
    ASSERT_EQ(all.size(), 1u);
    expect(all[0], "all", 6, 2, 1, 1, 1, 1, 0.5);

    const auto days = Yield(*db_, "T1", "day");
    ASSERT_EQ(days.size(), 2u);
    expect(days[0], "2026-12-12", 2, 1, 1, 0, 0, 0, 0.5);
    expect(days[1], "2026-12-13", 3, 0, 0, 1, 1, 1, 0.0);

    const auto stations = Yield(*db_, "", "station");
    ASSERT_EQ(stations.size(), 2u);
    expect(stations[0], "benchA", 3, 2, 0, 1, 0, 0, 2.0 / 3);
    expect(stations[1], "benchB", 3, 0, 1, 0, 1, 1, 0.0);

    // Only runs that judge nothing: no yield at all.
    const auto other = Yield(*db_, "T2", "station");
    ASSERT_EQ(other.size(), 1u);
    expect(other[0], "benchA", 1, 1, 0, 0, 0, 0, 1.0);
    EXPECT_TRUE(Yield(*db_, "T9", "").empty());
    EXPECT_TRUE(Yield(*db_, "T9", "day").empty());
}

TEST_P(ResultsQueryTest, RunTextShowsTheRunAsItsReport) {
    std::string error;
    const auto r1 = LoadRun(*db_, R1, error);
    ASSERT_TRUE(r1) << error;
    const std::string text = StoredRunText(*r1);
    EXPECT_EQ(text,
              "Run           20261212T080000Z-benchA-000000000001\n"
              "Test          T1 (Level test)\n"
              "Test set      /bench/Levels.ZEP_SET\n"
              "Content hash  hash-01\n"
              "Started       2026-12-12 08:00:00 UTC\n"
              "Ended         2026-12-12 08:00:10 UTC\n"
              "Station       benchA\n"
              "Operator      anna\n"
              "Program       ZEP 0.1.0\n"
              "Verdict       PASSED (exit status 0)\n"
              "\n"
              "Instruments\n"
              "  Name  Type         Resource                         Identification            Options\n"
              "  GEN   Generator    TCPIP0::127.0.0.1::inst0::INSTR  ZEP,Generator,SN2002,2.1  B1,B22\n"
              "  PWS   PowerSensor  TCPIP0::127.0.0.1::5025::SOCKET  ZEP,Sensor,SN1001,1.0\n"
              "\n"
              "Variables at the start\n"
              "  Scope  Name       Value\n"
              "  set    Freq       1000000000\n"
              "  case   Tolerance  1.5\n"
              "\n"
              "Block 1: Measure\n"
              "  done, PASSED, 2 of 2 loops, 10.250 s\n"
              "  Loop 1\n"
              "    Label                 Value  Unit  Verdict  Limits                         Error\n"
              "    Configure                          passed                                  (OK)\n"
              "    Sensor level          -20.0  dBm   passed   -22 .. -19                     (OK)\n"
              "    Level within limits       1        passed   Sensor > -22 AND Sensor < -19  (OK)\n"
              "  Loop 2\n"
              "    Label                 Value  Unit  Verdict  Limits                         Error\n"
              "    Configure                          passed                                  (OK)\n"
              "    Sensor level         -20.40  dBm   passed   -22 .. -19                     (OK)\n"
              "    Level within limits       1        passed   Sensor > -22 AND Sensor < -19  (OK)\n");
    EXPECT_EQ(text.find("SIMULATED"), std::string::npos);

    // The error, its detail line by line under it; an incomplete run says so.
    const auto r3 = LoadRun(*db_, R3, error);
    ASSERT_TRUE(r3) << error;
    const std::string failed = StoredRunText(*r3);
    EXPECT_NE(failed.find(
                  "    Sensor level                dBm   error    -22 .. -19                     VISA ERROR\n"
                  "        query \":READ?\": VI_ERROR_TMO (0xBFFF0015)\n"
                  "        no answer within 2000 ms\n"),
              std::string::npos)
        << failed;
    const auto r4 = LoadRun(*db_, R4, error);
    ASSERT_TRUE(r4) << error;
    EXPECT_NE(StoredRunText(*r4).find("Ended         never: the run is incomplete\n"), std::string::npos);
    EXPECT_NE(StoredRunText(*r4).find("Verdict       INCOMPLETE\n"), std::string::npos);
    const auto r5 = LoadRun(*db_, R5, error);
    ASSERT_TRUE(r5) << error;
    EXPECT_NE(StoredRunText(*r5).find("SIMULATED     the answers were simulated, not measured\n"),
              std::string::npos);
    // One loop asked: no loop headings.
    EXPECT_EQ(StoredRunText(*r5).find("Loop 1"), std::string::npos);
}

TEST_P(ResultsQueryTest, TablesLineUpTheirColumns) {
    const std::string runs = RunsTable(ListRuns(*db_, {}));
    const std::string expectedRuns =
        "Run                                   Started (UTC)        Seconds  Station  Operator  Test  "
        "Verdict\n"
        "20261213T120000Z-benchB-000000000006  2026-12-13 12:00:00      1.0  benchB   bert      T1    "
        "aborted\n"
        "20261213T110000Z-benchA-000000000005  2026-12-13 11:00:00      1.0  benchA   anna      T2    passed "
        "(simulated)\n"
        "20261213T100000Z-benchB-000000000004  2026-12-13 10:00:00           benchB   bert      T1    "
        "incomplete\n"
        "20261213T070000Z-benchA-000000000003  2026-12-13 07:00:00      5.0  benchA   anna      T1    error\n"
        "20261212T090000Z-benchB-000000000002  2026-12-12 09:00:00      7.3  benchB   bert      T1    "
        "failed\n"
        "20261212T080000Z-benchA-000000000001  2026-12-12 08:00:00     10.5  benchA   anna      T1    "
        "passed\n";
    EXPECT_EQ(runs, expectedRuns);

    const std::string yield = YieldTable(Yield(*db_, "T1", "day"), "day");
    EXPECT_EQ(yield, "Day (UTC)   Runs  Passed  Failed  Error  Aborted  Incomplete   Yield\n"
                     "2026-12-12     2       1       1      0        0           0  50.0 %\n"
                     "2026-12-13     3       0       0      1        1           1   0.0 %\n");

    const auto points = Trend(*db_, "Sensor level", "T1");
    const std::string trend = TrendTable("Sensor level", points, Summarize(points));
    EXPECT_EQ(trend.substr(0, trend.find('\n', trend.find('\n') + 1) + 1),
              "Started (UTC)        Run                                   Station  Loop  Value  Limits      "
              "Verdict\n"
              "2026-12-12 08:00:00  20261212T080000Z-benchA-000000000001  benchA      1    -20  -22 .. -19  "
              "passed\n");
    EXPECT_NE(
        trend.find("\nSensor level: 6 values of 4 runs\n  Count          6\n  Minimum        -21\n"
                   "  Maximum        -18.5\n  Mean           -20.1\n  Std deviation  0.862554\n"
                   "  Limits         -22 .. -19 (those of the latest value)\n  Cp             0.579674\n"
                   "  Cpk            0.425094\n"),
        std::string::npos)
        << trend;
}

TEST_P(ResultsQueryTest, CsvHasOneRowPerLineExecution) {
    std::string error;
    std::vector<StoredRun> runs;
    for (const auto& id : {R3, R6})
        runs.push_back(*LoadRun(*db_, id, error));
    const std::string csv = StoredRunsCsv(runs);
    const std::string header =
        "run,started,ended,station,operator,test,text,run_verdict,simulated,block,caption,"
        "block_state,loop,line,label,command,value,number,unit,verdict,limit,limit_low,"
        "limit_high,error_text,error_detail,milliseconds\n";
    EXPECT_EQ(csv.substr(0, header.size()), header);
    const std::string facts = R3 +
                              ",2026-12-13T07:00:00.000Z,2026-12-13T07:00:05.000Z,benchA,anna,T1,Level test,"
                              "error,0,1,Measure,done,";
    // Quotes doubled, a field with a line feed or comma quoted whole.
    EXPECT_NE(csv.find(facts +
                       "1,1,Sensor level,:READ?,,,dBm,error,,-22,-19,VISA ERROR,\"query \"\":READ?\"\": "
                       "VI_ERROR_TMO (0xBFFF0015)\nno answer within 2000 ms\",12.5\n"),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find(facts +
                       "2,2,Level within limits,Sensor > -22 AND Sensor < -19,1,1,,passed,Sensor > -22 "
                       "AND Sensor < -19,,,(OK),,\n"),
              std::string::npos)
        << csv;
    // A run without lines still has its row.
    EXPECT_NE(csv.find("\n" + R6 +
                       ",2026-12-13T12:00:00.000Z,2026-12-13T12:00:01.000Z,benchB,bert,T1,Level test,"
                       "aborted,0,,,,,,,,,,,,,,,,,\n"),
              std::string::npos)
        << csv;
    // Header, six lines of R3, one of R6.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 6 + 1 + 1); // and the detail's own line feed
}

INSTANTIATE_TEST_SUITE_P(Backends, ResultsQueryTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& backend) {
                             return backend.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

TEST(UtcBound, TakesDatesAndTimesInTheStoredForm) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"2026-12-13", "2026-12-13"},
        {"2026-12-13T18", "2026-12-13T18"},
        {"2026-12-13T18:30", "2026-12-13T18:30"},
        {"2026-12-13 18:30", "2026-12-13T18:30"},
        {"2026-12-13T18:30:05Z", "2026-12-13T18:30:05"},
        {"2026-12-13T18:30:05.5", "2026-12-13T18:30:05.5"},
        {"2026-12-13T18:30:05.123Z", "2026-12-13T18:30:05.123"},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
        {"13.12.2026", std::nullopt},
        {"2026-1-13", std::nullopt},
        {"2026-12-13T18:3", std::nullopt},
        {"2026-12-13T18:30:05+01:00", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(UtcBound(text), expected) << text;
}

TEST(Summarize, NeedsTwoLimitsAndASpreadForCapability) {
    auto point = [](double value, std::optional<double> low, std::optional<double> high) {
        TrendPoint p;
        p.Value = value;
        p.LimitLow = low;
        p.LimitHigh = high;
        return p;
    };
    const TrendSummary none = Summarize({});
    EXPECT_EQ(none.Count, 0u);
    EXPECT_FALSE(none.Cp.has_value());

    const TrendSummary one = Summarize({point(4, 1, 9)});
    EXPECT_EQ(one.Count, 1u);
    EXPECT_EQ(one.Mean, 4);
    EXPECT_EQ(one.StdDev, 0);
    EXPECT_FALSE(one.Cp.has_value());

    const TrendSummary flat = Summarize({point(4, 1, 9), point(4, 1, 9)});
    EXPECT_FALSE(flat.Cp.has_value());

    const TrendSummary oneSided = Summarize({point(2, 1, std::nullopt), point(4, 1, std::nullopt)});
    EXPECT_NEAR(oneSided.StdDev, std::sqrt(2.0), 1e-12);
    EXPECT_EQ(oneSided.LimitLow, 1);
    EXPECT_FALSE(oneSided.Cp.has_value());
    EXPECT_FALSE(oneSided.Cpk.has_value());

    // 2 and 4 within 0 and 12: mean 3, s = sqrt(2); Cp = 12 / 6s, Cpk = min(9, 3) / 3s.
    const TrendSummary both = Summarize({point(2, 0, 12), point(4, 0, 12)});
    ASSERT_TRUE(both.Cp && both.Cpk);
    EXPECT_NEAR(*both.Cp, 12 / (6 * std::sqrt(2.0)), 1e-12);
    EXPECT_NEAR(*both.Cpk, 3 / (3 * std::sqrt(2.0)), 1e-12);
    // The limits of the latest value count.
    const TrendSummary changed = Summarize({point(2, 0, 12), point(4, -1, 13)});
    EXPECT_EQ(changed.LimitLow, -1);
    EXPECT_EQ(changed.LimitHigh, 13);
}

} // namespace
} // namespace zep::test
