// zep-cli results over a small history in a SQLite file (and one on a PostgreSQL server the test
// starts itself): each sub-command's text and JSON, its exit status, the options it refuses, a store
// that is missing, newer or away, and the spool sent on by flush exactly once.
#include "ChildProcess.h"
#include "HistoryTable.h"
#include "PgServer.h"
#include "RunFiles.h"
#include "results/Capability.h"
#include "results/ResultsQuery.h"
#include "results/ResultsSchema.h"
#include "results/ResultsText.h"
#include "results/Spool.h"
#include "results/StoreLocation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace zep::test {
namespace {

int64_t Count(StoreConnection& db, const std::string& table) {
    const auto rows = db.Query("SELECT COUNT(*) FROM " + table);
    return rows.empty() ? -1 : IntegerOf(rows[0][0]).value_or(-1);
}

std::vector<std::string> JsonRunIds(const Json& document) {
    std::vector<std::string> ids;
    for (const auto& run : document["runs"].items)
        ids.push_back(run["run"].Str());
    return ids;
}

class ResultsCli : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = fs::temp_directory_path() /
               ("zep_results_cli_" + name + "_" + std::to_string(std::random_device{}()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "data");
        // No settings of the machine's: an empty file of the test's own.
        std::ofstream(dir_ / "ZEP_INIT.INI") << "[TestEnv]\n";
        store_ = Path("results.sqlite");
        try {
            WriteHistory(*OpenSqlite(store_));
        } catch (const StoreError& error) {
            GTEST_SKIP() << "no SQLite support: " << error.what();
        }
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    std::string SpoolPath() const { return Path("data/zep/spool.sqlite"); }

    // zep-cli results ARGUMENTS, with the test's data folder and settings.
    ChildResult Results(std::vector<std::string> arguments, bool withStore = true) const {
        arguments.insert(arguments.begin(), {ZEP_CLI_PATH, "results"});
        if (withStore) arguments.insert(arguments.end(), {"--results", store_});
        ChildOptions options;
        options.environment = {"XDG_DATA_HOME=" + Path("data"), "ZEP_SETTINGS=" + Path("ZEP_INIT.INI")};
        if (!passFile_.empty()) options.environment.push_back("PGPASSFILE=" + passFile_);
        return RunChild(arguments, options, 60000);
    }

    // The history's six runs in the spool, waiting for the store the location names.
    void SpoolHistory(const std::string& location) const {
        auto spool = OpenSqlite(SpoolPath());
        WriteHistory(*spool);
        PrepareSpool(*spool);
        spool->Exec("INSERT INTO spool_runs (run_id, store, spooled) SELECT run_id, $1, "
                    "'2026-12-14T00:00:00.000Z' FROM runs WHERE true ON CONFLICT (run_id) DO NOTHING",
                    {StoreKey(ParseStoreLocation(location))});
    }
    // What flush prints of the spool holding the six runs for the store.
    std::string SixRunsWaitFor(const std::string& location) const {
        return "The spool " + SpoolPath() +
               " holds 6 runs:\n  Runs  Spooled since (UTC)  Store\n     6  "
               "2026-12-14 00:00:00  " +
               StoreKey(ParseStoreLocation(location)) + "\n";
    }

    Json ParsedJson(const ChildResult& result) const {
        auto json = ParseJson(result.out);
        EXPECT_TRUE(json) << "not one JSON document:\n" << result.out;
        return json.value_or(Json{});
    }

    fs::path dir_;
    std::string store_;
    std::string passFile_; // PGPASSFILE for zep-cli, where a test has one
};

TEST_F(ResultsCli, RunsListsLatestFirstAsATable) {
    const auto result = Results({"runs"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, RunsTable(ListRuns(*OpenSqlite(store_), {})));
    // Header, then R6 first and R1 last.
    EXPECT_EQ(result.out.find("Run  "), 0u);
    EXPECT_LT(result.out.find(R6), result.out.find(R1));
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 7);
}

TEST_F(ResultsCli, RunsFiltersAndJson) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"--test", "T1", "--station", "benchB", "--failed"}, {R6, R4, R2}},
        {{"--since", "2026-12-13", "--limit", "3"}, {R6, R5, R4}},
        {{"--since", "2026-12-12T08:30", "--until", "2026-12-13T10:00:00Z"}, {R3, R2}},
        {{"--station", "benchA"}, {R5, R3, R1}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"runs", "--json"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto result = Results(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(JsonRunIds(ParsedJson(result)), c.expected) << result.out;
    }
    const Json all = ParsedJson(Results({"runs", "--json"}));
    ASSERT_EQ(all["runs"].items.size(), 6u);
    const Json& r4 = all["runs"].items[2];
    EXPECT_EQ(r4["run"].Str(), R4);
    EXPECT_EQ(r4["verdict"].Str(), "incomplete");
    EXPECT_TRUE(r4["ended"].IsNull());
    EXPECT_TRUE(r4["exitStatus"].IsNull());
    const Json& r1 = all["runs"].items[5];
    EXPECT_EQ(r1["started"].Str(), "2026-12-12T08:00:00.000Z");
    EXPECT_EQ(r1["station"].Str(), "benchA");
    EXPECT_EQ(r1["operator"].Str(), "anna");
    EXPECT_EQ(r1["test"].Str(), "T1");
    EXPECT_EQ(r1["verdict"].Str(), "passed");
    EXPECT_EQ(r1["exitStatus"].number, 0);
    EXPECT_EQ(all["runs"].items[1]["simulated"].boolean, true);
}

TEST_F(ResultsCli, NothingFoundIsExitOneWithAnEmptyDocument) {
    auto result = Results({"runs", "--test", "T9"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("no stored run matches in " + store_), std::string::npos) << result.err;

    result = Results({"runs", "--test", "T9", "--json"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(ParsedJson(result)["runs"].kind, Json::Kind::Array);
    EXPECT_TRUE(ParsedJson(result)["runs"].items.empty());

    result = Results({"trend", "No such label", "--json"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(ParsedJson(result)["values"].items.empty());
    EXPECT_NE(result.err.find("no value of \"No such label\" is stored in"), std::string::npos) << result.err;

    result = Results({"yield", "--test", "T9"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
}

TEST_F(ResultsCli, ShowPrintsOneRunByItsPrefix) {
    std::string error;
    const auto expected = LoadRun(*OpenSqlite(store_), R3, error);
    ASSERT_TRUE(expected) << error;
    auto result = Results({"show", "20261213T07"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, StoredRunText(*expected));
    EXPECT_NE(result.out.find("VISA ERROR"), std::string::npos);

    result = Results({"show", R1, "--json"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const Json json = ParsedJson(result);
    ASSERT_EQ(json["runs"].items.size(), 1u);
    const Json& run = json["runs"].items[0];
    EXPECT_EQ(run["run"].Str(), R1);
    ASSERT_EQ(run["instruments"].items.size(), 2u);
    EXPECT_EQ(run["instruments"].items[1]["identification"].Str(), "ZEP,Sensor,SN1001,1.0");
    ASSERT_EQ(run["variables"].items.size(), 2u);
    EXPECT_EQ(run["variables"].items[0]["name"].Str(), "Freq");
    ASSERT_EQ(run["blocks"].items.size(), 1u);
    const Json& block = run["blocks"].items[0];
    EXPECT_EQ(block["caption"].Str(), "Measure");
    EXPECT_EQ(block["loops"].number, 2);
    ASSERT_EQ(block["lines"].items.size(), 6u);
    const Json& line = block["lines"].items[4];
    EXPECT_EQ(line["loop"].number, 2);
    EXPECT_EQ(line["label"].Str(), "Sensor level");
    EXPECT_EQ(line["value"].Str(), "-20.40");
    EXPECT_EQ(line["number"].number, -20.4);
    EXPECT_EQ(line["unit"].Str(), "dBm");
    EXPECT_EQ(line["limitLow"].number, -22);
    EXPECT_EQ(line["limitHigh"].number, -19);
    EXPECT_EQ(line["verdict"].Str(), "passed");

    result = Results({"show", "2026121"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("\"2026121\" matches 6 runs"), std::string::npos) << result.err;
    result = Results({"show", "nothing-like-it"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("no run \"nothing-like-it\" is stored in " + store_), std::string::npos)
        << result.err;
}

TEST_F(ResultsCli, TrendPrintsTheValuesAndTheirStatistics) {
    auto result = Results({"trend", "Sensor level", "--test", "T1"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    TrendFilter filter;
    filter.Label = "Sensor level";
    filter.Test = "T1";
    const auto points = Trend(*OpenSqlite(store_), filter);
    EXPECT_EQ(result.out, TrendTable("Sensor level", points, Summarize(points)));
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("  Ppk (overall)               0.425094\n"), std::string::npos) << result.out;

    result = Results({"trend", "Sensor level", "--test", "T1", "--json"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const Json json = ParsedJson(result);
    EXPECT_EQ(json["label"].Str(), "Sensor level");
    EXPECT_EQ(json["test"].Str(), "T1");
    ASSERT_EQ(json["values"].items.size(), 6u);
    EXPECT_EQ(json["values"].items[2]["run"].Str(), R2);
    EXPECT_EQ(json["values"].items[2]["value"].number, -18.5);
    EXPECT_EQ(json["values"].items[2]["verdict"].Str(), "failed");
    EXPECT_EQ(json["values"].items[2]["limitLow"].number, -22);
    const Json& summary = json["summary"];
    EXPECT_EQ(summary["count"].number, 6);
    EXPECT_EQ(summary["min"].number, -21);
    EXPECT_EQ(summary["max"].number, -18.5);
    EXPECT_NEAR(summary["mean"].number, -20.1, 1e-12);
    EXPECT_NEAR(summary["stdDev"].number, 0.862554346113913, 1e-12);
    EXPECT_NEAR(summary["pp"].number, 0.5796736197002103, 1e-12);
    EXPECT_NEAR(summary["ppk"].number, 0.4250939877801542, 1e-12);
    EXPECT_NEAR(summary["stdDevWithin"].number, std::sqrt(0.68), 1e-12);
    EXPECT_NEAR(summary["cpk"].number, 1.1 / (3 * std::sqrt(0.68)), 1e-12);
    EXPECT_NEAR(summary["ppu"].number, 1.1 / (3 * 0.862554346113913), 1e-12);
    EXPECT_EQ(summary["limitSets"].items.size(), 1u);
    ASSERT_EQ(json["lines"].items.size(), 1u);
    EXPECT_EQ(json["lines"].items[0]["block"].Str(), "Measure");
    EXPECT_EQ(json["lines"].items[0]["unit"].Str(), "dBm");
    EXPECT_EQ(json["lines"].items[0]["line"].number, 1);

    // The latest two runs with a value: R3 (its second loop) and R4.
    result = Results({"trend", "Sensor level", "--test", "T1", "--limit", "2", "--json"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const Json latest = ParsedJson(result);
    ASSERT_EQ(latest["values"].items.size(), 2u);
    EXPECT_EQ(latest["values"].items[0]["run"].Str(), R3);
    EXPECT_EQ(latest["values"].items[1]["run"].Str(), R4);
    EXPECT_EQ(latest["summary"]["count"].number, 2);
    // Every test: T2's line has only a simulated value, so T1's is the one line; T2's comes in
    // with --include-simulated, and then the label names two lines, which are never one trend.
    result = Results({"trend", "Sensor level"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("Sensor level: 6 values of 4 runs\n"), std::string::npos) << result.out;
    result = Results({"trend", "Sensor level", "--include-simulated", "--json"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("\"Sensor level\" names 2 lines"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("\n  --test T1    (test T1, block Measure, line 1, unit dBm, 6 values)"),
              std::string::npos)
        << result.err;
    EXPECT_NE(
        result.err.find("\n  --test T2    (test T2, block Check, line 0, unit dBm, 1 value (1 simulated))"),
        std::string::npos)
        << result.err;
    const Json ambiguous = ParsedJson(result);
    EXPECT_TRUE(ambiguous["values"].items.empty());
    ASSERT_EQ(ambiguous["lines"].items.size(), 2u);
    EXPECT_EQ(ambiguous["lines"].items[1]["options"].Str(), "--test T2");
    // The option the listing named picks the line; its simulated value is marked.
    result = Results({"trend", "Sensor level", "--test", "T2", "--include-simulated"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("passed (simulated)\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Sensor level: 1 value of 1 run (1 simulated)\n"), std::string::npos)
        << result.out;
    // Without --include-simulated it is left out, and the message says so.
    result = Results({"trend", "Sensor level", "--test", "T2"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(
        result.err.find("its 1 value is of runs with simulated answers (--include-simulated takes them)"),
        std::string::npos)
        << result.err;
    // The run filters.
    const std::pair<std::vector<std::string>, size_t> filtered[] = {
        {{"--station", "benchB"}, 3},
        {{"--since", "2026-12-13", "--until", "2026-12-13T10:00"}, 1},
        {{"--unit", "dBm", "--line", "1"}, 6},
    };
    for (const auto& [options, count] : filtered) {
        std::vector<std::string> arguments = {"trend", "Sensor level", "--test", "T1", "--json"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        result = Results(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(ParsedJson(result)["values"].items.size(), count) << options.front();
    }
}

TEST_F(ResultsCli, YieldByDayAndStation) {
    auto result = Results({"yield", "--test", "T1", "--by", "day"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Day (UTC)   Runs  Passed  Failed  Error  Aborted  Incomplete   Yield\n"
                          "2026-12-12     2       1       1      0        0           0  50.0 %\n"
                          "2026-12-13     3       0       0      1        1           1   0.0 %\n");
    result = Results({"yield", "--by", "station", "--json"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const Json json = ParsedJson(result);
    EXPECT_EQ(json["by"].Str(), "station");
    ASSERT_EQ(json["runs"].items.size(), 2u);
    const Json& benchA = json["runs"].items[0];
    EXPECT_EQ(benchA["group"].Str(), "benchA");
    EXPECT_EQ(benchA["count"].number, 3);
    EXPECT_EQ(benchA["passed"].number, 2);
    EXPECT_EQ(benchA["error"].number, 1);
    EXPECT_NEAR(benchA["yield"].number, 2.0 / 3, 1e-12);
    const Json& benchB = json["runs"].items[1];
    EXPECT_EQ(benchB["failed"].number, 1);
    EXPECT_EQ(benchB["aborted"].number, 1);
    EXPECT_EQ(benchB["incomplete"].number, 1);
    EXPECT_EQ(benchB["yield"].number, 0);

    result = Results({"yield"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("all       6       2       1      1        1           1  50.0 %\n"),
              std::string::npos)
        << result.out;
}

TEST_F(ResultsCli, ExportWritesCsvOrJsonOfEveryRunNamed) {
    auto result = Results({"export", R1, "20261212T09", "--csv"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.find("run,started,ended,station,operator,test,text,run_verdict,"), 0u);
    // Header, R1's six lines, R2's six and its Report block's one.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1 + 6 + 7);
    EXPECT_NE(result.out.find("\n" + R2 +
                              ",2026-12-12T09:00:00.000Z,2026-12-12T09:00:07.300Z,benchB,bert,T1,Level "
                              "test,failed,0,1,Measure,done,1,1,Sensor level,:READ?,-18.5,-18.5,dBm,"
                              "failed,,-22,-19,(OK),,12.5\n"),
              std::string::npos)
        << result.out;

    // Written run by run, the same bytes as the document of all runs at once.
    std::vector<StoredRun> runs;
    const auto db = OpenSqlite(store_);
    for (const auto& id : {R1, R2, R3}) {
        std::string error;
        runs.push_back(*LoadRun(*db, id, error));
    }
    EXPECT_EQ(Results({"export", R1, R2, R3, "--csv"}).out, StoredRunsCsv(runs));
    result = Results({"export", R1, R2, R3, "--json"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, StoredRunsJson(runs));
    EXPECT_EQ(Results({"export", R2, "--json"}).out, StoredRunsJson({runs[1]}));
    EXPECT_EQ(JsonRunIds(ParsedJson(result)), (std::vector<std::string>{R1, R2, R3}));
    EXPECT_EQ(ParsedJson(result)["runs"].items[2]["blocks"].items[0]["lines"].items[1]["errorText"].Str(),
              "VISA ERROR");

    // All or nothing.
    result = Results({"export", R1, "no-such-run", "--csv"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("no run \"no-such-run\""), std::string::npos) << result.err;
}

TEST_F(ResultsCli, BadOptionsAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"list"},
        {"runs", "extra"},
        {"show"},
        {"trend"},
        {"export", "--csv"},
        {"export", R1},
        {"export", R1, "--csv", "--json"},
        {"runs", "--by", "day"},
        {"yield", "--failed"},
        {"show", R1, "--csv"},
        {"flush", "--json"},
        {"runs", "--limit", "0"},
        {"runs", "--limit", "ten"},
        {"runs", "--since", "yesterday"},
        {"runs", "--until", "13.12.2026"},
        {"yield", "--by", "week"},
        {"runs", "--unknown"},
        {"runs", "--unit", "dBm"},
        {"yield", "--include-simulated"},
        {"trend", "Sensor level", "--line", "first"},
        {"trend", "Sensor level", "--line", "-1"},
        {"trend", "Sensor level", "--since", "yesterday"},
    };
    for (const auto& arguments : cases) {
        const auto result = Results(arguments);
        EXPECT_EQ(result.exitCode, 2) << ::testing::PrintToString(arguments) << result.out;
        EXPECT_EQ(result.out, "") << ::testing::PrintToString(arguments);
        EXPECT_EQ(result.err.find("zep-cli: "), 0u) << ::testing::PrintToString(arguments) << result.err;
    }
    const auto off = Results({"runs", "--results", "off"}, false);
    EXPECT_EQ(off.exitCode, 2);
    EXPECT_NE(off.err.find("the results store is off"), std::string::npos) << off.err;
    const auto help = Results({"--help"}, false);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.find("usage: zep-cli results runs [--test KEY]"), 0u) << help.out;
}

TEST_F(ResultsCli, MissingStoreIsNothingFoundAndStaysMissing) {
    // The default store in the data folder, which no run has made yet.
    const std::string missing = Path("data/zep/results.sqlite");
    auto result = Results({"runs"}, false);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "zep-cli: no results are stored in " + missing + "\n");
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(Path("data/zep")));
    result = Results({"runs", "--json"}, false);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "{\"runs\": []}\n");
    result = Results({"show", R1, "--results", Path("elsewhere/none.sqlite")}, false);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(fs::exists(Path("elsewhere")));

    // The setting ResultsStore names the store when --results does not.
    std::ofstream(dir_ / "ZEP_INIT.INI") << "[TestEnv]\n[Results]\nResultsStore=" << store_ << "\n";
    result = Results({"runs", "--json"}, false);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ParsedJson(result)["runs"].items.size(), 6u);
}

TEST_F(ResultsCli, StoreThatCannotBeReadIsExitTwo) {
    {
        auto db = OpenSqlite(Path("newer.sqlite"));
        PrepareSchema(*db);
        db->Exec("UPDATE zep_schema SET version = 99");
    }
    auto result = Results({"runs", "--results", Path("newer.sqlite")}, false);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("schema version 99, newer than this program's"), std::string::npos)
        << result.err;

    std::ofstream(Path("text.sqlite")) << "not a database, only some text that is long enough to be read\n";
    result = Results({"runs", "--results", Path("text.sqlite")}, false);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("cannot read the results store " + Path("text.sqlite")), std::string::npos)
        << result.err;

    // A server that is not there, its password never shown.
    WriteHistory(*OpenSqlite(SpoolPath()));
    const std::string url = "postgresql://zep:Very-Secret-9@127.0.0.1:1/zepresults";
    for (const char* action : {"runs", "flush"}) {
        result = Results({action, "--results", url}, false);
        EXPECT_EQ(result.exitCode, 2) << action;
        EXPECT_NE(result.err.find("postgresql://zep:***@127.0.0.1:1/zepresults"), std::string::npos)
            << result.err;
        EXPECT_EQ((result.out + result.err).find("Very-Secret-9"), std::string::npos) << result.err;
    }
}

TEST_F(ResultsCli, OlderStoreIsUpgradedAndRead) {
    const std::string old = Path("old.sqlite");
    {
        auto db = OpenSqlite(old);
        PrepareSchema(*db, 1);
        db->Exec(
            "INSERT INTO runs (run_id, started, ended, station, operator, test_set, content_hash, test_key,"
            " test_text, program_version, simulated, stopped, verdict, exit_status) VALUES ('old-run',"
            " '2026-11-01T10:00:00.000Z', '2026-11-01T10:00:02.000Z', 'benchA', 'anna', 'S', 'h', 'T1', '',"
            " '0.0.9', 0, 0, 'passed', 0)");
        db->Exec("INSERT INTO lines (run_id, block_seq, loop, line_index, label, command, value_number, "
                 "value_text,"
                 " unit, verdict, limit_expression, error_text, error_detail, milliseconds) VALUES "
                 "('old-run', 0, 1,"
                 " 0, 'Sensor level', ':READ?', -20.5, '-20.5', 'dBm', 'passed', NULL, '', '', NULL)");
    }
    auto result = Results({"trend", "Sensor level", "--json", "--results", old}, false);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const Json json = ParsedJson(result);
    ASSERT_EQ(json["values"].items.size(), 1u);
    EXPECT_EQ(json["values"].items[0]["value"].number, -20.5);
    EXPECT_TRUE(json["values"].items[0]["limitLow"].IsNull());
    EXPECT_EQ(StoredSchemaVersion(*OpenSqlite(old)), ResultsSchemaVersion);
}

TEST_F(ResultsCli, FlushSendsTheSpoolOnceAndSaysHowMany) {
    const std::string target = Path("target.sqlite");
    auto result = Results({"flush", "--results", target}, false);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "nothing to send: there is no spool " + SpoolPath() + "\n");

    SpoolHistory(target);
    result = Results({"flush", "--results", target}, false);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              SixRunsWaitFor(target) + "sent 6 runs from the spool " + SpoolPath() + " to " + target + "\n");
    {
        auto store = OpenSqlite(target);
        auto original = OpenSqlite(store_);
        for (const char* table : {"runs", "blocks", "lines", "instruments", "variables"})
            EXPECT_EQ(Count(*store, table), Count(*original, table)) << table;
        EXPECT_EQ(Count(*store, "runs"), 6);
        EXPECT_EQ(Count(*store, "lines"), 6 + 7 + 6 + 4 + 1);
        EXPECT_EQ(Count(*OpenSqlite(SpoolPath()), "runs"), 0);
    }
    result = Results({"flush", "--results", target}, false);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "nothing to send: the spool " + SpoolPath() + " holds no results\n");

    // The same runs again (a flush whose reply was lost): stored once.
    SpoolHistory(target);
    result = Results({"flush", "--results", target}, false);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              SixRunsWaitFor(target) + "sent 6 runs from the spool " + SpoolPath() + " to " + target + "\n");
    auto store = OpenSqlite(target);
    EXPECT_EQ(Count(*store, "runs"), 6);
    EXPECT_EQ(Count(*store, "lines"), 24);
    EXPECT_EQ(Count(*store, "blocks"), 8);

    // Runs meant for another store stay for it: listed, not sent.
    SpoolHistory(Path("other.sqlite"));
    result = Results({"flush", "--results", target}, false);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              SixRunsWaitFor(Path("other.sqlite")) + "nothing to send to " + target +
                  ": 6 runs wait for other stores; name each with --results to send them there\n");
    EXPECT_EQ(Count(*OpenSqlite(SpoolPath()), "runs"), 6);
    result = Results({"flush", "--list", "--results", Path("other.sqlite")}, false);
    EXPECT_EQ(result.out, SixRunsWaitFor(Path("other.sqlite")));
    EXPECT_FALSE(fs::exists(Path("other.sqlite")));
    result = Results({"flush", "--results", Path("other.sqlite")}, false);
    EXPECT_NE(result.out.find("sent 6 runs"), std::string::npos) << result.out;

    // Runs of a spool that did not note their store go where --unrecorded sends them.
    WriteHistory(*OpenSqlite(SpoolPath()));
    result = Results({"flush", "--results", target}, false);
    EXPECT_NE(result.out.find(
                  "     6  -                    (not noted: spooled by an older ZEP; flush --unrecorded "
                  "sends them)\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("nothing to send to " + target), std::string::npos) << result.out;
    result = Results({"flush", "--unrecorded", "--results", target}, false);
    EXPECT_NE(result.out.find("sent 6 runs"), std::string::npos) << result.out;

    // A server that cannot be reached keeps the spool as it is.
    SpoolHistory("postgresql://zep@127.0.0.1:1/zepresults");
    result = Results({"flush", "--results", "postgresql://zep@127.0.0.1:1/zepresults"}, false);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("cannot reach the results store postgresql://zep@127.0.0.1:1/zepresults"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(Count(*OpenSqlite(SpoolPath()), "runs"), 6);
    // The spool is no store of its own.
    result = Results({"flush", "--results", SpoolPath()}, false);
    EXPECT_EQ(result.exitCode, 2);
}

TEST_F(ResultsCli, ReadsAPostgreSqlStoreWithoutShowingItsPassword) {
    PgServer server;
    if (!server.Start()) GTEST_SKIP() << "no PostgreSQL server: " << server.Error();
    try {
        WriteHistory(*OpenPostgres(server.Url()));
    } catch (const StoreError& error) {
        GTEST_SKIP() << "no PostgreSQL support: " << error.what();
    }
    // The password in the password file, as zep-cli takes it; given in the URL, it is refused.
    const std::string url = server.UrlWithoutPassword();
    auto result = Results({"runs", "--results", server.Url()}, false);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("postgresql://zep:***@127.0.0.1:"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("PGPASSFILE"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(PgServer::Password()), std::string::npos) << result.err;
    passFile_ = server.PassFile();
    result = Results({"runs", "--results", url}, false);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, RunsTable(ListRuns(*OpenSqlite(store_), {})));
    result = Results({"trend", "Sensor level", "--test", "T1", "--json", "--results", url}, false);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NEAR(ParsedJson(result)["summary"]["ppk"].number, 0.4250939877801542, 1e-12);
    result = Results({"yield", "--by", "day", "--test", "T1", "--results", url}, false);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("2026-12-13     3       0       0      1        1           1   0.0 %\n"),
              std::string::npos)
        << result.out;
    result = Results({"show", "zzz", "--results", url}, false);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(url), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(PgServer::Password()), std::string::npos) << result.err;

    // The spool goes to the server.
    fs::create_directories(Path("data/zep"));
    SpoolHistory(url);
    auto db = OpenPostgres(server.Url());
    db->Exec("DELETE FROM lines WHERE run_id = $1", {R2});
    db->Exec("DELETE FROM runs WHERE run_id = $1", {R2});
    result = Results({"flush", "--results", url}, false);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("sent 6 runs from the spool"), std::string::npos) << result.out;
    EXPECT_EQ((result.out + result.err).find(PgServer::Password()), std::string::npos);
    EXPECT_EQ(Count(*db, "runs"), 6);
    EXPECT_EQ(Count(*db, "lines"), 24);
}

} // namespace
} // namespace zep::test
