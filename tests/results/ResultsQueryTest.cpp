// The results history's queries over a small table of runs, the same cases on a SQLite file and on a
// PostgreSQL server the test starts itself (skipped, with the reason, where there is none): the
// runs with their filters and order, a run by id or prefix, the trend of a label with its
// statistics and process capability, the yield by day and by station; and the texts made of them.
#include "results/ResultsQuery.h"
#include "ChildProcess.h"
#include "HistoryTable.h"
#include "results/Capability.h"
#include "results/ResultsLabels.h"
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
#include <sstream>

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
    std::vector<TrendPoint> TrendOf(const std::string& label, const std::string& test,
                                    bool simulated = false) {
        TrendFilter filter;
        filter.Label = label;
        filter.Test = test;
        filter.IncludeSimulated = simulated;
        return Trend(*db_, filter);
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
    const auto points = TrendOf("Sensor level", "T1");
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

    // T2's value is of a run with simulated answers: only when asked for, and marked.
    EXPECT_EQ(TrendOf("Sensor level", "").size(), 6u);
    const auto all = TrendOf("Sensor level", "", true);
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all.back().RunId, R5);
    EXPECT_TRUE(all.back().Simulated);
    EXPECT_FALSE(all.front().Simulated);
    EXPECT_FALSE(all.back().LimitLow.has_value());
    EXPECT_TRUE(TrendOf("Sensor level", "T9").empty());
    EXPECT_TRUE(TrendOf("No such label", "").empty());
    // A label whose values are texts has no trend.
    EXPECT_TRUE(TrendOf("Power", "", true).empty());

    // The filters of the runs: station, start bounds (until exclusive), unit and line.
    struct Case {
        const char* name;
        TrendFilter filter;
        size_t expected;
    };
    auto filter = [](auto change) {
        TrendFilter f;
        f.Label = "Sensor level";
        f.Test = "T1";
        change(f);
        return f;
    };
    const Case cases[] = {
        {"station", filter([](TrendFilter& f) { f.Station = "benchB"; }), 3},
        {"since", filter([](TrendFilter& f) { f.Since = "2026-12-13"; }), 2},
        {"until", filter([](TrendFilter& f) { f.Until = "2026-12-12T09:00"; }), 2},
        {"unit", filter([](TrendFilter& f) { f.Unit = "dBm"; }), 6},
        {"other unit", filter([](TrendFilter& f) { f.Unit = "dBc"; }), 0},
        {"no unit", filter([](TrendFilter& f) { f.Unit = ""; }), 0},
        {"line", filter([](TrendFilter& f) { f.Line = 1; }), 6},
        {"other line", filter([](TrendFilter& f) { f.Line = 2; }), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Trend(*db_, c.filter).size(), c.expected) << c.name;
}

TEST_P(ResultsQueryTest, TrendLinesTellOneLabelOnSeveralLinesApart) {
    TrendFilter filter;
    filter.Label = "Sensor level";
    const auto lines = TrendLines(*db_, filter);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Test, "T1");
    EXPECT_EQ(lines[0].Block, "Measure");
    EXPECT_EQ(lines[0].LineIndex, 1);
    EXPECT_EQ(lines[0].Unit, "dBm");
    EXPECT_EQ(lines[0].Values, 6u);
    EXPECT_EQ(lines[0].SimulatedValues, 0u);
    EXPECT_EQ(lines[1].Test, "T2");
    EXPECT_EQ(lines[1].Block, "Check");
    EXPECT_EQ(lines[1].LineIndex, 0);
    EXPECT_EQ(lines[1].SimulatedValues, 1u);
    // Same unit: the test tells them apart.
    EXPECT_EQ(PickingOptions(lines[0], lines), "--test T1");
    EXPECT_EQ(PickingOptions(lines[1], lines), "--test T2");
    // The lines of one test, every label: what the History window offers. R4's Orphan stood in a
    // block whose row never came.
    filter.Label.clear();
    filter.Test = "T1";
    const auto ofT1 = TrendLines(*db_, filter);
    ASSERT_EQ(ofT1.size(), 3u);
    EXPECT_EQ(ofT1[0].Label, "Orphan");
    EXPECT_EQ(ofT1[0].Block, "");
    EXPECT_EQ(ofT1[1].Label, "Sensor level");
    EXPECT_EQ(ofT1[2].Label, "Level within limits");
}

// The latest N runs are chosen in SQL; the oracle keeps them from the whole trend instead.
TEST_P(ResultsQueryTest, TrendOfTheLatestRunsIsTheTailOfTheWholeTrend) {
    for (const std::string test : {"", "T1", "T2"}) {
        TrendFilter filter;
        filter.Label = "Sensor level";
        filter.Test = test;
        filter.IncludeSimulated = true;
        const auto whole = Trend(*db_, filter);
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
            const auto points = Trend(*db_, filter, latest);
            ASSERT_EQ(points.size(), whole.size() - first);
            for (size_t i = 0; i < points.size(); ++i) {
                EXPECT_EQ(points[i].RunId, whole[first + i].RunId);
                EXPECT_EQ(points[i].Loop, whole[first + i].Loop);
                EXPECT_EQ(points[i].Value, whole[first + i].Value);
            }
        }
    }
}

TEST_P(ResultsQueryTest, TrendSummaryNamesOverallAndWithinRunFigures) {
    const TrendSummary summary = Summarize(TrendOf("Sensor level", "T1"));
    // Values -20.0 -20.4 | -18.5 -20.1 | -20.6 | -21.0 (runs R1 to R4): mean -20.1; squared
    // deviations 3.72, s = sqrt(3.72 / 5). Within runs: R1 0.08, R2 1.28 over 1 + 1 degrees,
    // s within = sqrt(0.68). Pp = 3 / 6s, Ppk = 1.1 / 3s; Cp and Cpk the same over s within.
    EXPECT_EQ(summary.Count, 6u);
    EXPECT_DOUBLE_EQ(summary.Minimum, -21.0);
    EXPECT_DOUBLE_EQ(summary.Maximum, -18.5);
    EXPECT_NEAR(summary.Mean, -20.1, 1e-12);
    EXPECT_NEAR(summary.StdDev, 0.862554346113913, 1e-12);
    EXPECT_EQ(summary.LimitLow, -22);
    EXPECT_EQ(summary.LimitHigh, -19);
    ASSERT_EQ(summary.LimitSets.size(), 1u);
    const LimitSetFigures* set = summary.Latest();
    ASSERT_EQ(set, &summary.LimitSets[0]);
    EXPECT_EQ(set->Runs, 4u);
    EXPECT_EQ(set->WithinRuns, 2u);
    EXPECT_NEAR(*set->StdDevWithin, std::sqrt(0.68), 1e-12);
    EXPECT_NEAR(*set->Overall.Index, 0.5796736197002103, 1e-12);
    EXPECT_NEAR(*set->Overall.IndexK, 0.4250939877801542, 1e-12);
    EXPECT_NEAR(*set->Within.Index, 3 / (6 * std::sqrt(0.68)), 1e-12);
    EXPECT_NEAR(*set->Within.IndexK, 1.1 / (3 * std::sqrt(0.68)), 1e-12);

    // With T2's simulated value, which has no limits: no capability of the latest value's.
    const TrendSummary all = Summarize(TrendOf("Sensor level", "", true));
    EXPECT_EQ(all.Count, 7u);
    EXPECT_EQ(all.Simulated, 1u);
    EXPECT_DOUBLE_EQ(all.Maximum, -5.0);
    EXPECT_FALSE(all.LimitLow.has_value());
    EXPECT_EQ(all.Latest(), nullptr);
    EXPECT_EQ(all.LimitSets.size(), 1u);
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

    const auto points = TrendOf("Sensor level", "T1");
    const std::string trend = TrendTable("Sensor level", points, Summarize(points));
    EXPECT_EQ(trend.substr(0, trend.find('\n', trend.find('\n') + 1) + 1),
              "Started (UTC)        Run                                   Station  Loop  Value  Limits      "
              "Verdict\n"
              "2026-12-12 08:00:00  20261212T080000Z-benchA-000000000001  benchA      1    -20  -22 .. -19  "
              "passed\n");
    EXPECT_NE(trend.find("\nSensor level: 6 values of 4 runs\n  Count          6\n  Minimum        -21\n"
                         "  Maximum        -18.5\n  Mean           -20.1\n  Std deviation  0.862554\n"
                         "\n"
                         "Limits -22 .. -19: 6 values of 4 runs\n"
                         "  Mean                        -20.1\n"
                         "  Std deviation, overall      0.862554\n"
                         "  Std deviation, within runs  0.824621 (pooled over 2 runs)\n"
                         "  Pp (overall)                0.579674\n"
                         "  Ppk (overall)               0.425094\n"
                         "  Cp (within runs)            0.606339\n"
                         "  Cpk (within runs)           0.444649\n"),
              std::string::npos)
        << trend;
    EXPECT_EQ(trend.find("changed"), std::string::npos);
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

TEST(Summarize, FiguresNeedALimitAndASpread) {
    auto point = [](const char* run, double value, std::optional<double> low, std::optional<double> high) {
        TrendPoint p;
        p.RunId = run;
        p.Value = value;
        p.LimitLow = low;
        p.LimitHigh = high;
        return p;
    };
    EXPECT_EQ(Summarize({}).Count, 0u);
    EXPECT_TRUE(Summarize({}).LimitSets.empty());

    // One value: a set without spread, so no index at all.
    const TrendSummary one = Summarize({point("a", 4, 1, 9)});
    ASSERT_EQ(one.LimitSets.size(), 1u);
    EXPECT_FALSE(one.LimitSets[0].StdDev.has_value());
    EXPECT_FALSE(one.LimitSets[0].Overall.IndexK.has_value());
    EXPECT_FALSE(one.LimitSets[0].StdDevWithin.has_value());

    // Values alike: a spread of zero gives no index, not an infinite one.
    const TrendSummary flat = Summarize({point("a", 4, 1, 9), point("a", 4, 1, 9)});
    EXPECT_EQ(flat.LimitSets[0].StdDev, 0.0);
    EXPECT_FALSE(flat.LimitSets[0].Overall.Index.has_value());
    EXPECT_FALSE(flat.LimitSets[0].Within.Index.has_value());

    // One run per value: overall figures, but nothing within runs.
    const TrendSummary single = Summarize({point("a", 2, 0, 12), point("b", 4, 0, 12)});
    EXPECT_NEAR(*single.LimitSets[0].Overall.Index, 12 / (6 * std::sqrt(2.0)), 1e-12);
    EXPECT_FALSE(single.LimitSets[0].StdDevWithin.has_value());
    EXPECT_FALSE(single.LimitSets[0].Within.IndexK.has_value());

    // No limit at all: statistics, no set.
    const TrendSummary none = Summarize({point("a", 2, std::nullopt, std::nullopt), point("a", 4, {}, {})});
    EXPECT_NEAR(none.StdDev, std::sqrt(2.0), 1e-12);
    EXPECT_TRUE(none.LimitSets.empty());
}

// The figures against an independent computation: Python's statistics module (exact sums) in a
// child process, on the same values.
struct OracleSet {
    std::optional<double> Low, High;
    size_t Count = 0, Runs = 0;
    std::optional<double> Figures[11]; // mean, s, s within, Pp Ppk PPU PPL, Cp Cpk CPU CPL
};

std::optional<double> OracleNumber(const std::string& word) {
    if (word == "none") return std::nullopt;
    return std::stod(word);
}

std::vector<OracleSet> OracleFigures(const std::vector<TrendPoint>& points) {
    std::ostringstream input;
    input.precision(17);
    auto limit = [](const std::optional<double>& value) {
        std::ostringstream out;
        out.precision(17);
        if (value)
            out << *value;
        else
            out << "none";
        return out.str();
    };
    for (const auto& point : points)
        input << point.RunId << ' ' << point.Value << ' ' << limit(point.LimitLow) << ' '
              << limit(point.LimitHigh) << '\n';
    ChildOptions options;
    options.input = input.str();
    const ChildResult result =
        RunChild({"/usr/bin/python3", std::string(ZEP_SOURCE_DIR "/tests/results/capability_oracle.py")},
                 options, 120000);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<OracleSet> sets;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string low, high;
        OracleSet set;
        words >> low >> high >> set.Count >> set.Runs;
        set.Low = OracleNumber(low);
        set.High = OracleNumber(high);
        for (auto& figure : set.Figures) {
            std::string word;
            words >> word;
            figure = OracleNumber(word);
        }
        sets.push_back(set);
    }
    return sets;
}

// How many units in the last place apart two figures are (0 when both are missing).
double UlpsApart(const std::optional<double>& ours, const std::optional<double>& expected) {
    if (!ours || !expected) return ours || expected ? INFINITY : 0;
    if (*ours == *expected) return 0;
    return std::fabs(*ours - *expected) /
           (std::nextafter(std::fabs(*expected), INFINITY) - std::fabs(*expected));
}

// Every figure of every set within maxUlps of the oracle's; the largest distance found.
double CompareWithOracle(const std::vector<TrendPoint>& points, double maxUlps) {
    const TrendSummary summary = Summarize(points);
    const std::vector<OracleSet> expected = OracleFigures(points);
    EXPECT_EQ(summary.LimitSets.size(), expected.size());
    double worst = 0;
    for (size_t i = 0; i < std::min(summary.LimitSets.size(), expected.size()); ++i) {
        const LimitSetFigures& set = summary.LimitSets[i];
        const OracleSet& oracle = expected[i];
        EXPECT_EQ(set.LimitLow, oracle.Low) << "set " << i;
        EXPECT_EQ(set.LimitHigh, oracle.High) << "set " << i;
        EXPECT_EQ(set.Count, oracle.Count) << "set " << i;
        EXPECT_EQ(set.Runs, oracle.Runs) << "set " << i;
        const std::optional<double> ours[11] = {set.Mean,          set.StdDev,         set.StdDevWithin,
                                                set.Overall.Index, set.Overall.IndexK, set.Overall.Upper,
                                                set.Overall.Lower, set.Within.Index,   set.Within.IndexK,
                                                set.Within.Upper,  set.Within.Lower};
        static const char* const names[11] = {"mean", "s",  "s within", "Pp",  "Ppk", "PPU",
                                              "PPL",  "Cp", "Cpk",      "CPU", "CPL"};
        for (int f = 0; f < 11; ++f) {
            const double apart = UlpsApart(ours[f], oracle.Figures[f]);
            EXPECT_LE(apart, maxUlps)
                << "set " << i << ", " << names[f] << ": " << (ours[f] ? std::to_string(*ours[f]) : "none")
                << " against " << (oracle.Figures[f] ? std::to_string(*oracle.Figures[f]) : "none");
            worst = std::max(worst, apart);
        }
    }
    return worst;
}

TEST_P(ResultsQueryTest, FiguresAgreeWithAnIndependentComputation) {
#ifdef _WIN32
    GTEST_SKIP() << "the figures are computed apart by Debian's Python, which a Windows program cannot run";
#endif
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3 to compute the figures apart";
    // Test Cap: "Gain" on two lines (a reading in dB and a computed value in dBc), "Floor" with a
    // lower limit only; the limits of the reading change after the third run; a run with
    // simulated answers reads far off and must count for nothing.
    std::vector<StoreRow> rows;
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 1);
    for (int r = 0; r < 7; ++r) {
        const bool simulated = r == 6;
        const std::string run =
            "20270101T0" + std::to_string(r) + "0000Z-cap-00000000000" + std::to_string(r);
        const std::string started = "2027-01-01T0" + std::to_string(r) + ":00:00.000Z";
        rows.push_back(
            {StoreRow::Table::Run,
             {run, started, started, std::string(r % 2 ? "benchA" : "benchB"), std::string("op"),
              std::string("/set"), std::string("h"), std::string("Cap"), std::string("Capability"),
              std::string("1"), int64_t{simulated}, int64_t{0}, std::string("passed"), int64_t{0}}});
        rows.push_back({StoreRow::Table::Block,
                        {run, int64_t{0}, int64_t{0}, std::string("Amp"), int64_t{4}, int64_t{4},
                         std::string("done"), std::string("passed"), 1.0, std::string()}});
        for (int loop = 1; loop <= 4; ++loop) {
            auto line = [&](int index, const char* label, const char* unit, double value, SqlValue low,
                            SqlValue high) {
                rows.push_back(
                    {StoreRow::Table::Line,
                     {run, int64_t{0}, int64_t{loop}, int64_t{index}, std::string(label), std::string("Q"),
                      value, ExactNumber(value), std::string(unit), std::string("passed"), SqlValue{}, low,
                      high, std::string("(OK)"), std::string(), 1.0}});
            };
            const double offset = simulated ? 100 : 0.3 * r; // runs drift: within < overall
            const double gain = 10 + offset + 0.2 * noise(random);
            line(3, "Gain", "dB", gain, r < 3 ? 9.0 : 9.5, r < 3 ? 11.0 : 12.5);
            line(7, "Gain", "dBc", -45 + offset + noise(random), SqlValue{}, -30.0);
            line(9, "Floor", "dBm", -80 + 2 * noise(random), -90.0, SqlValue{});
        }
    }
    db_->BeginWrite();
    WriteRows(*db_, rows);
    db_->Commit();

    TrendFilter filter;
    filter.Test = "Cap";
    filter.Label = "Gain";
    const auto gains = TrendLines(*db_, filter);
    ASSERT_EQ(gains.size(), 2u);
    EXPECT_EQ(PickingOptions(gains[0], gains), "--unit dB");
    EXPECT_EQ(PickingOptions(gains[1], gains), "--unit dBc");
    struct Case {
        const char* name;
        int line;
        std::string unit;
        size_t sets;
    };
    const Case cases[] = {
        {"two-sided limits that changed", 3, "dB", 2},
        {"the same label, an upper limit only", 7, "dBc", 1},
        {"a lower limit only", 9, "dBm", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        filter.Label = c.line == 9 ? "Floor" : "Gain";
        filter.Line = c.line;
        filter.Unit = c.unit;
        const auto points = Trend(*db_, filter);
        ASSERT_EQ(points.size(), 24u); // six measured runs of four loops; the simulated one left out
        EXPECT_EQ(Summarize(points).LimitSets.size(), c.sets);
        CompareWithOracle(points, 4);
    }
    // Each line's values are its own: the dB reading's never enter the dBc figures.
    filter.Label = "Gain";
    filter.Line = 7;
    filter.Unit = "dBc";
    for (const auto& point : Trend(*db_, filter))
        EXPECT_LT(point.Value, -30);
}

TEST(Summarize, StaysExactOverManyValuesFarFromZero) {
#ifdef _WIN32
    GTEST_SKIP() << "the figures are computed apart by Debian's Python, which a Windows program cannot run";
#endif
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3 to compute the figures apart";
    // 100,000 values of 1,000 runs, a small spread on a large offset: a plain sum would lose the
    // low digits the mean, and so Cpk, depend on.
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0, 0.003);
    std::vector<TrendPoint> points;
    points.reserve(100000);
    for (int r = 0; r < 1000; ++r)
        for (int loop = 1; loop <= 100; ++loop) {
            TrendPoint point;
            point.RunId = "run" + std::to_string(100000 + r);
            point.Loop = loop;
            point.Value = 1e6 + 0.01 * (r % 7) + noise(random);
            point.LimitLow = 1e6 - 0.05;
            point.LimitHigh = 1e6 + 0.08;
            points.push_back(point);
        }
    const double worst = CompareWithOracle(points, 4);
    RecordProperty("worstUlps", std::to_string(worst));
}
} // namespace
} // namespace zep::test
