// The results store with real runs of zep-cli, the same table of cases on a SQLite file and on a
// PostgreSQL server the test starts itself: a run read back exactly, the schema's migration from its
// first version and the refusal of a newer one, eight runs at once, the server stopped mid-run (the
// rest spooled, then sent once), a run killed mid-block, and a password that is never written out.
#include "PgServer.h"
#include "RunFiles.h"
#include "Transports.h"
#include "WaitFor.h"
#include "results/ResultsSchema.h"
#include "results/StoreLocation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace zep::test {
namespace {

enum class Backend { Sqlite, Postgres };
void PrintTo(Backend backend, std::ostream* out) {
    *out << (backend == Backend::Sqlite ? "Sqlite" : "Postgres");
}

const fs::path ResultsFixtures = fs::path(ZEP_FIXTURES_DIR) / "results";

int64_t Count(StoreConnection& db, const std::string& sql, const std::vector<SqlValue>& params = {}) {
    const auto rows = db.Query(sql, params);
    return rows.empty() ? -1 : IntegerOf(rows[0][0]).value_or(-1);
}

std::string Text(const SqlValue& value) {
    return TextOf(value).value_or("<null>");
}

class ResultsStoreTest : public RunFixture, public ::testing::WithParamInterface<Backend> {
  protected:
    void SetUp() override {
        RunFixture::SetUp();
        testSet_ = ResultsFixtures / "Results.ZEP_SET";
        environment_.push_back("XDG_DATA_HOME=" + Path("data"));
        WriteSettings("");
        if (GetParam() == Backend::Postgres) {
            server_ = std::make_unique<PgServer>();
            if (!server_->Start()) GTEST_SKIP() << "no PostgreSQL server: " << server_->Error();
            store_ = server_->Url();
        } else {
            store_ = Path("results.sqlite");
        }
    }

    std::unique_ptr<StoreConnection> Open() const { return OpenStore(ParseStoreLocation(store_), false); }

    std::vector<std::string> RunCommand(const std::string& test, bool simulate, int loops) const {
        auto command = Command(test, simulate);
        command.insert(command.end(), {"--results", store_, "--loops", std::to_string(loops)});
        return command;
    }

    // Polls the store until the query counts at least minimum (a fresh connection each time).
    bool WaitForCount(const std::string& sql, int64_t minimum) const {
        return WaitFor(
            [&] {
                try {
                    return Count(*Open(), sql) >= minimum;
                } catch (const StoreError&) {
                    return false; // not there yet
                }
            },
            std::chrono::seconds(60), std::chrono::milliseconds(50));
    }

    std::unique_ptr<PgServer> server_;
    std::string store_;
};

TEST_P(ResultsStoreTest, RunWithPassedFailedAndErrorLinesIsReadBackExactly) {
    StartSimulator(Transport::Socket, {});
    const RunFiles files = Collect(RunChild(RunCommand("Mixed", false, 2), Options(), 120000));
    ASSERT_TRUE(files.jsonRead) << files.run.err;
    EXPECT_EQ(files.run.exitCode, 1) << files.run.err;
    EXPECT_EQ(files.run.err.find("results:"), std::string::npos) << files.run.err;

    const auto db = Open();
    const auto runs = db->Query("SELECT run_id, verdict, exit_status, test_key, test_text, simulated, ended, "
                                "content_hash, test_set FROM runs");
    ASSERT_EQ(runs.size(), 1u);
    const std::string id = Text(runs[0][0]);
    EXPECT_EQ(id, files.json["run"].Str()) << "the store and the run's files name the run alike";
    EXPECT_EQ(Text(runs[0][1]), files.json["verdict"].Str());
    EXPECT_EQ(Text(runs[0][2]), "1");
    EXPECT_EQ(Text(runs[0][3]), "Mixed");
    EXPECT_EQ(Text(runs[0][4]), "Passed, failed and error lines");
    EXPECT_EQ(Text(runs[0][5]), "0");
    EXPECT_NE(Text(runs[0][6]), "<null>");
    EXPECT_EQ(Text(runs[0][7]).size(), 64u);
    EXPECT_TRUE(fs::path(Text(runs[0][8])).is_absolute()) << Text(runs[0][8]);

    const auto blocks =
        db->Query("SELECT caption, loops_requested, loops_completed, state, verdict FROM blocks");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(Text(blocks[0][0]), "Measure");
    EXPECT_EQ(Text(blocks[0][1]), "2");
    EXPECT_EQ(Text(blocks[0][2]), "2");
    EXPECT_EQ(Text(blocks[0][3]), "done");
    EXPECT_EQ(Text(blocks[0][4]), files.json["blocks"].items.at(0)["verdict"].Str());

    // Every line of both loops; the last loop's as the JSON file has them.
    const auto lines = db->Query("SELECT loop, label, value_text, value_number, unit, verdict, error_text, "
                                 "error_detail, command, limit_expression FROM lines WHERE run_id = $1 "
                                 "ORDER BY loop, line_index",
                                 {id});
    const auto& jsonLines = files.json["blocks"].items.at(0)["lines"].items;
    ASSERT_EQ(lines.size(), 2 * jsonLines.size());
    std::map<std::string, std::string> verdicts;
    for (size_t i = 0; i < jsonLines.size(); ++i) {
        const auto& row = lines[jsonLines.size() + i];
        const Json& line = jsonLines[i];
        SCOPED_TRACE(line["label"].Str());
        EXPECT_EQ(Text(row[0]), "2");
        EXPECT_EQ(Text(row[1]), line["label"].Str());
        EXPECT_EQ(Text(row[2]), line["value"].IsNull() ? "<null>" : line["value"].Str());
        EXPECT_EQ(Text(row[4]), line["unit"].Str());
        EXPECT_EQ(Text(row[5]), line["verdict"].Str());
        EXPECT_EQ(Text(row[6]), line["errorText"].Str());
        EXPECT_EQ(Text(row[7]), line["errorDetail"].Str());
        EXPECT_EQ(Text(lines[i][1]), Text(row[1])) << "loop 1 has the same lines";
        verdicts[Text(row[1])] = Text(row[5]);
    }
    // The value carries the verdict of the Limit lines that judge it: "P > 0" failed.
    EXPECT_EQ(verdicts["Fetched power"], "failed");
    EXPECT_EQ(verdicts["Power above -50 dBm"], "passed");
    EXPECT_EQ(verdicts["Power above 0 dBm"], "failed");
    EXPECT_EQ(verdicts["Broken sum"], "error");
    // Values as numbers where they are, the command as sent, a limit's condition.
    const auto fetched =
        db->Query("SELECT value_number, command FROM lines WHERE label = 'Fetched power' AND loop = 2");
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(NumberOf(fetched[0][0]).value_or(0), -12.5);
    EXPECT_EQ(Text(fetched[0][1]), ":FETC:POW?");
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM lines WHERE label = 'Broken sum' AND value_number IS NULL AND "
                         "value_text IS NULL"),
              2);
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM lines WHERE limit_expression = 'P > 0'"), 2);

    const auto instruments = db->Query("SELECT need, type, resource, identification FROM instruments");
    ASSERT_EQ(instruments.size(), 1u);
    EXPECT_EQ(Text(instruments[0][0]), "Meter");
    EXPECT_EQ(Text(instruments[0][1]), "PMX");
    EXPECT_EQ(Text(instruments[0][2]), simulator_.ResourceOfClass("SOCKET"));
    EXPECT_EQ(Text(instruments[0][3]), "Veltmark,PMX,200001/001,1.0");

    // The reporting views read the same history without the tables: one row per measured value with
    // its run, block, unit, bounds and verdict; the yield of the day, station and test.
    const auto values = db->Query("SELECT run_id, block_caption, loop, label, unit, value_number, verdict,"
                                  " station, test_key FROM measured_values WHERE label = 'Fetched power'"
                                  " ORDER BY loop");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(Text(values[1][0]), id);
    EXPECT_EQ(Text(values[1][1]), "Measure");
    EXPECT_EQ(Text(values[1][2]), "2");
    EXPECT_EQ(NumberOf(values[1][5]).value_or(0), -12.5);
    EXPECT_EQ(Text(values[1][6]), "failed");
    EXPECT_EQ(Text(values[1][7]), files.json["station"].Str());
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM measured_values WHERE label = 'Broken sum'"), 0)
        << "a line that measured nothing has no value row";
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM measured_values WHERE label LIKE 'Power above%'"), 0)
        << "Limit lines judge values, they are none";
    const auto yield = db->Query("SELECT day, station, test_key, runs, passed, yield FROM run_yield");
    ASSERT_EQ(yield.size(), 1u);
    EXPECT_EQ(Text(yield[0][0]), files.json["started"].Str().substr(0, 10));
    EXPECT_EQ(Text(yield[0][2]), "Mixed");
    EXPECT_EQ(Text(yield[0][3]), "1");
    EXPECT_EQ(Text(yield[0][4]), "0");
    EXPECT_EQ(NumberOf(yield[0][5]).value_or(-1), 0.0);
}

TEST_P(ResultsStoreTest, SchemaIsMigratedFromTheFirstVersionAndANewerOneIsRefused) {
    {
        auto db = OpenStore(ParseStoreLocation(store_), true);
        PrepareSchema(*db, 1);
        db->Exec(
            "INSERT INTO runs (run_id, started, station, operator, test_set, content_hash, test_key, "
            "test_text, program_version, simulated, stopped) VALUES ('old-run', '2026-01-02T03:04:05.000Z', "
            "'bench1', 'op', 'set', 'hash', 'Loop', 'text', '0.0.1', 0, 0)");
        db->Exec("INSERT INTO lines (run_id, block_seq, loop, line_index, label, command, value_number, "
                 "value_text, unit, verdict, error_text, error_detail) VALUES ('old-run', 0, 1, 0, 'Value', "
                 "'V = 5', 5, '5', 'V', 'passed', '(OK)', '')");
        EXPECT_EQ(StoredSchemaVersion(*db), 1);
    }
    // A run upgrades the store in place; the old rows stay.
    const ChildResult run = RunChild(RunCommand("Loop", true, 1), Options(), 120000);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("results:"), std::string::npos) << run.err;
    auto db = Open();
    EXPECT_EQ(StoredSchemaVersion(*db), ResultsSchemaVersion);
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM runs"), 2);
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM lines WHERE run_id = 'old-run' AND limit_low IS NULL"), 1);
    EXPECT_EQ(
        Count(*db, "SELECT COUNT(*) FROM lines WHERE label = 'Value' AND limit_low = 4 AND limit_high = 6"),
        1);

    db->Exec("UPDATE zep_schema SET version = 99");
    try {
        PrepareSchema(*db);
        ADD_FAILURE() << "a newer schema was taken";
    } catch (const StoreError& error) {
        EXPECT_NE(std::string(error.what()).find("schema version 99, newer than this program's"),
                  std::string::npos)
            << error.what();
    }
    // A run against it is not harmed: its results wait in the spool, and one message says why.
    const ChildResult refused = RunChild(RunCommand("Loop", true, 1), Options(), 120000);
    EXPECT_EQ(refused.exitCode, 0) << refused.err;
    EXPECT_NE(refused.err.find("schema version 99"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("spool"), std::string::npos) << refused.err;
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM runs"), 2);
    const auto spool = OpenSqlite(Path("data/zep/spool.sqlite"));
    EXPECT_EQ(Count(*spool, "SELECT COUNT(*) FROM runs WHERE verdict = 'passed'"), 1);
}

TEST_P(ResultsStoreTest, EightRunsAtOnceStoreEveryRowOnce) {
    constexpr int Runs = 8, Loops = 10;
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < Runs; ++i) {
        children.push_back(std::make_unique<ChildProcess>());
        auto command = RunCommand("Loop", true, Loops);
        // Each its own result files.
        for (auto& argument : command)
            if (argument.starts_with(Path("")) && argument != store_) argument += std::to_string(i);
        ASSERT_TRUE(children.back()->Start(command, Options())) << children.back()->Error();
    }
    for (auto& child : children) {
        ASSERT_TRUE(child->Wait(120000));
        EXPECT_EQ(child->ExitCode(), 0) << child->Stderr();
        EXPECT_EQ(child->Stderr().find("results:"), std::string::npos) << child->Stderr();
    }
    const auto db = Open();
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM runs WHERE verdict = 'passed' AND exit_status = 0"), Runs);
    EXPECT_EQ(Count(*db, "SELECT COUNT(DISTINCT run_id) FROM lines"), Runs);
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM lines"), Runs * Loops * 3);
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM blocks WHERE loops_completed = $1", {int64_t{Loops}}), Runs);
}

TEST_P(ResultsStoreTest, RunKilledMidBlockIsThereIncompleteWithItsFinishedLines) {
    ChildProcess run;
    ASSERT_TRUE(run.Start(RunCommand("Loop", true, 2000), Options())) << run.Error();
    ASSERT_TRUE(WaitForCount("SELECT COUNT(*) FROM lines", 30)) << run.Stderr();
    const int64_t before = Count(*Open(), "SELECT COUNT(*) FROM lines");
    run.Signal(SIGKILL);
    ASSERT_TRUE(run.Wait(30000));
    const auto db = Open();
    const auto runs = db->Query("SELECT ended, verdict, exit_status FROM runs");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(Text(runs[0][0]), "<null>");
    EXPECT_EQ(Text(runs[0][1]), "<null>");
    EXPECT_EQ(Text(runs[0][2]), "<null>");
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM blocks WHERE state = 'incomplete'"), 1);
    const int64_t stored = Count(*db, "SELECT COUNT(*) FROM lines");
    EXPECT_GE(stored, before);
    EXPECT_LT(stored, 2000 * 3);
    // Loop after loop, nothing missing in between.
    const int64_t loops = Count(*db, "SELECT MAX(loop) FROM lines");
    EXPECT_GE(stored, (loops - 1) * 3);
}

TEST_P(ResultsStoreTest, FirstCopyWriteThatMeetsStoredLinesStoresEachOnce) {
    auto db = OpenStore(ParseStoreLocation(store_), true);
    PrepareSchema(*db);
    const auto line = [](int64_t index, double value) {
        return StoreRow{StoreRow::Table::Line,
                        {std::string("run-1"), int64_t{0}, int64_t{1}, index, std::string("Level"),
                         std::string("MEAS?"), value, std::to_string(value), std::string("dBm"),
                         std::string("passed"), std::monostate{}, std::monostate{}, std::monostate{},
                         std::string("(OK)"), std::string(), 1.5}};
    };
    const StoreRow run{StoreRow::Table::Run,
                       {std::string("run-1"), std::string("2026-12-14T00:00:00.000Z"), std::monostate{},
                        std::string("bench1"), std::string("op"), std::string("set"), std::string("hash"),
                        std::string("Loop"), std::string("text"), std::string("1.0"), int64_t{0}, int64_t{0},
                        std::monostate{}, std::monostate{}}};
    WriteRowsAtomically(*db, {run, line(0, 1.0), line(1, 2.0)}, RowCopies::FirstCopy);
    // Cases: the one-statement batch of lines alone, and a batch in a transaction with another row,
    // each repeating stored lines beside new ones (as after a reply lost past its commit).
    WriteRowsAtomically(*db, {line(1, 2.0), line(2, 3.0)}, RowCopies::FirstCopy);
    WriteRowsAtomically(*db, {run, line(2, 3.0), line(3, 4.0), line(0, 1.0)}, RowCopies::FirstCopy);
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM lines"), 4);
    EXPECT_EQ(Count(*db, "SELECT COUNT(DISTINCT line_index) FROM lines"), 4);
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM runs"), 1);

    // A failure that is not a stored key is not retried away.
    auto broken = line(9, 1.0);
    broken.Values[4] = std::monostate{}; // label is NOT NULL
    try {
        WriteRowsAtomically(*db, {broken}, RowCopies::FirstCopy);
        ADD_FAILURE() << "a line without its label was taken";
    } catch (const StoreError& error) {
        EXPECT_FALSE(error.KeyTaken()) << error.what();
    }
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM lines"), 4);
}

// The example bench's harmonics test labels the analyser's reading (dBm) and the computed distance
// to the carrier (dBc) both "Second harmonic": two results, whose values and limits never mix.
TEST_P(ResultsStoreTest, HarmonicsExampleKeepsItsTwoSecondHarmonicLinesApart) {
    testSet_ = fs::path(ZEP_EXAMPLES_DIR) / "rfbench" / "RFBench.ZEP_SET";
    StartSimulator(Transport::Socket, {}, 120, fs::path(ZEP_EXAMPLES_DIR) / "instsim" / "RFBench.ZEP_BENCH");
    WriteDeviceCache(ResourcesOver(Transport::Socket, simulator_));
    for (int run = 0; run < 2; ++run) {
        const ChildResult result = RunChild(RunCommand("Harmonics", false, 3), Options(), 120000);
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }
    auto stored = [&](const std::string& unit) {
        std::vector<double> values;
        for (const auto& row :
             Open()->Query("SELECT l.value_number FROM lines l JOIN runs r ON r.run_id = l.run_id"
                           " WHERE l.label = 'Second harmonic' AND l.unit = $1"
                           " ORDER BY r.started, r.run_id, l.loop",
                           {unit}))
            values.push_back(NumberOf(row[0]).value_or(NAN));
        return values;
    };
    const std::vector<double> dBm = stored("dBm"), dBc = stored("dBc");
    ASSERT_EQ(dBm.size(), 6u);
    ASSERT_EQ(dBc.size(), 6u);

    auto trend = [&](std::vector<std::string> options) {
        std::vector<std::string> command = {ZEP_CLI_PATH,      "results",   "trend",
                                            "Second harmonic", "--results", store_};
        command.insert(command.end(), options.begin(), options.end());
        return RunChild(command, Options(), 60000);
    };
    // The label alone: refused, naming both lines with the option that picks each.
    ChildResult result = trend({});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("\"Second harmonic\" names 2 lines"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("\n  --unit dBm    (test Harmonics, block Harmonics, line "), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("\n  --unit dBc    (test Harmonics, block Harmonics, line "), std::string::npos)
        << result.err;

    // Each line alone: its own values, its own limit (the dBc line's upper -30 only).
    for (const auto& [unit, expected] :
         {std::pair{std::string("dBm"), dBm}, std::pair{std::string("dBc"), dBc}}) {
        SCOPED_TRACE(unit);
        result = trend({"--unit", unit, "--json"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const auto json = ParseJson(result.out);
        ASSERT_TRUE(json) << result.out;
        const Json& values = (*json)["values"];
        ASSERT_EQ(values.items.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(values.items[i]["value"].number, expected[i]) << i;
        const Json& summary = (*json)["summary"];
        EXPECT_TRUE(summary["pp"].IsNull());
        EXPECT_TRUE(summary["cp"].IsNull());
        if (unit == "dBc") {
            EXPECT_EQ(summary["limitHigh"].number, -30);
            EXPECT_TRUE(summary["limitLow"].IsNull());
            EXPECT_FALSE(summary["ppu"].IsNull()) << result.out;
            EXPECT_TRUE(summary["ppl"].IsNull());
        } else {
            EXPECT_TRUE(summary["limitHigh"].IsNull());
            EXPECT_TRUE(summary["limitSets"].items.empty());
        }
    }
    result = trend({"--unit", "dBc"});
    EXPECT_NE(result.out.find("\nLimits <= -30: 6 values of 2 runs\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  PPU (overall)  "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  CPU (within runs)  "), std::string::npos) << result.out;
}

// A million rows (40 values a loop, 25,000 loops) under a 400 MB address-space limit: the rows
// waiting for the writer are bounded, so the run ends normally with every row stored.
TEST_P(ResultsStoreTest, MillionRowRunFitsInFourHundredMegabytesOfAddressSpace) {
#ifdef _WIN32
    GTEST_SKIP() << "ulimit";
#endif
    std::vector<std::string> command = {"/bin/sh", "-c", "ulimit -v 400000 && exec \"$@\"", "sh"};
    const auto run = RunCommand("Many", true, 25000);
    command.insert(command.end(), run.begin(), run.end());
    const RunFiles files = Collect(RunChild(command, Options(), 300000));
    EXPECT_EQ(files.run.exitCode, 0) << files.run.err;
    ASSERT_TRUE(files.jsonRead) << files.run.err;
    EXPECT_EQ(files.json["verdict"].Str(), "passed");
    EXPECT_EQ(files.run.err.find("results:"), std::string::npos) << files.run.err;
    EXPECT_EQ(Count(*Open(), "SELECT COUNT(*) FROM lines"), 1000000);
}

INSTANTIATE_TEST_SUITE_P(Backends, ResultsStoreTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& param) {
                             return param.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

class ServerStoreTest : public ResultsStoreTest {};

TEST_P(ServerStoreTest, ServerStoppedMidRunSpoolsTheRestAndTheNextRunSendsItOnce) {
    constexpr int Loops = 400;
    ChildProcess run;
    ASSERT_TRUE(run.Start(RunCommand("Loop", true, Loops), Options())) << run.Error();
    ASSERT_TRUE(WaitForCount("SELECT COUNT(*) FROM lines", 30)) << run.Stderr();
    ASSERT_TRUE(server_->Stop()) << server_->Error();
    ASSERT_TRUE(run.Wait(120000));
    EXPECT_EQ(run.ExitCode(), 0) << "the run ends normally\n" << run.Stderr();
    const std::string err = run.Stderr();
    size_t warnings = 0;
    for (size_t at = err.find("results:"); at != std::string::npos; at = err.find("results:", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << err;
    EXPECT_NE(err.find("spool"), std::string::npos) << err;
    EXPECT_EQ(err.find(PgServer::Password()), std::string::npos) << err;

    ASSERT_TRUE(server_->Restart()) << server_->Error();
    {
        const auto db = Open();
        EXPECT_LT(Count(*db, "SELECT COUNT(*) FROM lines"), Loops * 3)
            << "the server had all before the flush";
    }
    // The next run sends the spool first.
    const ChildResult next = RunChild(RunCommand("Loop", true, 1), Options(), 120000);
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_NE(next.err.find("sent 1 run(s) from the spool"), std::string::npos) << next.err;
    const auto db = Open();
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM runs WHERE verdict = 'passed' AND ended IS NOT NULL"), 2);
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM lines"), Loops * 3 + 3);
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM blocks WHERE loops_completed = $1 AND state = 'done'",
                    {int64_t{Loops}}),
              1);
    const auto spool = OpenSqlite(Path("data/zep/spool.sqlite"));
    EXPECT_EQ(Count(*spool, "SELECT COUNT(*) FROM lines"), 0);
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Another session holds the lines table locked for a minute: the run ends within the store's lock
// time-out (5 s) or its end's wait (5 s) with its files written and the rest spooled; a SIGTERM
// while it waits ends it at once.
TEST_P(ServerStoreTest, TableLockedByAnotherSessionEndsTheRunInTimeAndSpoolsTheRest) {
    const auto locker = Open();
    PrepareSchema(*locker);
    locker->Exec("BEGIN");
    locker->Exec("LOCK TABLE lines IN ACCESS EXCLUSIVE MODE");
    const std::string spoolPath = Path("data/zep/spool.sqlite");
    int64_t spooled = 0;
    for (const bool signal : {false, true}) {
        SCOPED_TRACE(signal ? "SIGTERM while waiting" : "waiting");
        fs::remove(Path("result.json"));
        const auto started = std::chrono::steady_clock::now();
        ChildProcess run;
        ASSERT_TRUE(run.Start(RunCommand("Many", true, 10), Options())) << run.Error();
        if (signal) {
            // The files are written before the wait for the store begins.
            ASSERT_TRUE(WaitFor([&] { return fs::exists(Path("result.json")); }, std::chrono::seconds(30),
                                std::chrono::milliseconds(20)));
            run.Signal(SIGTERM);
            const auto signalled = std::chrono::steady_clock::now();
            ASSERT_TRUE(run.Wait(30000));
            EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(3));
        }
        const RunFiles files = Finish(run, 60000);
        const auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_LT(seconds, 20.0) << "the lock is held for a minute";
        EXPECT_EQ(files.run.exitCode, signal ? 1 : 0) << files.run.err;
        ASSERT_TRUE(files.jsonRead) << files.run.err;
        EXPECT_EQ(files.json["verdict"].Str(), "passed");
        EXPECT_EQ(Occurrences(files.run.err, "results:"), 1u) << files.run.err;
        EXPECT_NE(files.run.err.find("go to the spool"), std::string::npos) << files.run.err;
        if (signal) {
            EXPECT_NE(files.run.err.find("a stop signal came"), std::string::npos) << files.run.err;
        }
        spooled += 400;
        EXPECT_EQ(Count(*OpenSqlite(spoolPath), "SELECT COUNT(*) FROM lines"), spooled);
        EXPECT_EQ(Count(*OpenSqlite(spoolPath), "SELECT COUNT(*) FROM runs WHERE ended IS NOT NULL"),
                  spooled / 400);
    }
    locker->Rollback();
    EXPECT_EQ(Count(*Open(), "SELECT COUNT(*) FROM lines"), 0);
}

TEST_P(ServerStoreTest, PasswordIsNeverWrittenOut) {
    // Once with the server up, once with it down (the messages name the store then).
    std::string everything;
    for (bool up : {true, false}) {
        if (!up) {
            ASSERT_TRUE(server_->Stop());
        }
        const ChildResult run = RunChild(RunCommand("Loop", true, 1), Options(), 120000);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        everything += run.out + run.err;
        if (!up) {
            EXPECT_NE(run.err.find("zep:***@127.0.0.1"), std::string::npos) << run.err;
        }
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
        if (entry.is_regular_file()) everything += ReadFile(entry.path());
    ASSERT_FALSE(everything.empty());
    EXPECT_EQ(everything.find(PgServer::Password()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Server, ServerStoreTest, ::testing::Values(Backend::Postgres),
                         [](const auto&) { return "Postgres"; });

} // namespace
} // namespace zep::test
