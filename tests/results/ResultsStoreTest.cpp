// The results store with real runs of zep-cli, the same table of cases on a SQLite file and on a
// PostgreSQL server the test starts itself: a run read back exactly, the schema's migration from its
// first version and the refusal of a newer one, eight runs at once, the server stopped mid-run (the
// rest spooled, then sent once), a run killed mid-block, an instrument's answers of every kind (a
// Windows-1252 µ, a NUL, invalid UTF-8, one megabyte) stored as documented, directly and through the
// spool, spooled runs that go only to their own store, and a password that is refused in every form,
// never written out and never shown by ps.
#include "PgServer.h"
#include "RunFiles.h"
#include "Transports.h"
#include "WaitFor.h"
#include "results/ResultsSchema.h"
#include "results/StoreLocation.h"

#include <gtest/gtest.h>

#include "common/Utf8.h"
#include "results/Spool.h"
#include <cmath>

#include <csignal>
#include <filesystem>
#include <fstream>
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
            // zep-cli takes no password: libpq finds it in the password file.
            store_ = server_->UrlWithoutPassword();
            direct_ = server_->Url();
            environment_.push_back("PGPASSFILE=" + server_->PassFile());
        } else {
            store_ = Path("results.sqlite");
            direct_ = store_;
        }
    }

    std::unique_ptr<StoreConnection> Open() const { return OpenStore(ParseStoreLocation(direct_), false); }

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

    // Makes the store unreachable (the server stopped; the file's folder a file), or reachable again.
    void SetReachable(bool reachable) {
        if (GetParam() == Backend::Postgres) {
            ASSERT_TRUE(reachable ? server_->Restart() : server_->Stop()) << server_->Error();
            return;
        }
        store_ = Path("blocked/results.sqlite");
        direct_ = store_;
        fs::remove_all(Path("blocked"));
        if (reachable)
            fs::create_directories(Path("blocked"));
        else
            std::ofstream(Path("blocked")) << "a file where the store's folder would be\n";
    }

    ChildResult Results(const std::vector<std::string>& arguments) const {
        std::vector<std::string> command{ZEP_CLI_PATH, "results"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return RunChild(command, Options(), 120000);
    }

    std::unique_ptr<PgServer> server_;
    std::string store_;  // as zep-cli is given it
    std::string direct_; // as the test opens it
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
        auto db = OpenStore(ParseStoreLocation(direct_), true);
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
    auto db = OpenStore(ParseStoreLocation(direct_), true);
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
    // AddressSanitizer reserves terabytes of address space for its shadow memory: the limit would
    // stop the program before it starts, whatever the writer holds.
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit and AddressSanitizer's shadow memory do not go together";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "an address-space limit and AddressSanitizer's shadow memory do not go together";
#endif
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

// The answers of the Answers case: what the instrument sends, and what the store holds (the text,
// valid UTF-8 without NUL, and the bytes as they came where the text differs from them).
struct StoredAnswer {
    std::string label, query, bytes, text;
    std::optional<std::string> raw;
};

std::string Megabyte(const std::string& tail) {
    std::string out;
    while (out.size() + 11 <= (1u << 20) - tail.size())
        out += "0123456789,";
    out.resize((1u << 20) - tail.size(), '0');
    return out + tail;
}

const std::vector<StoredAnswer>& StoredAnswers() {
    using namespace std::string_literals;
    static const std::vector<StoredAnswer> answers = {
        {"Windows1252Micro", ":MICRO?", "5 \xB5V", "5 \xC2\xB5V", "5 \xB5V"},
        {"Utf8Micro", ":UTF8?", "5 \xC2\xB5V", "5 \xC2\xB5V", std::nullopt},
        {"Nul", ":NUL?", "ab\0cd"s, "ab\\x00cd", "ab\0cd"s},
        {"InvalidUtf8", ":BAD?", "\xC3( \xFF\xFE end \xE2\x82",
         "\xC3\x83( \xC3\xBF\xC3\xBE end \xC3\xA2\xE2\x80\x9A", "\xC3( \xFF\xFE end \xE2\x82"},
        {"OneMegabyteWithWindowsBytes", ":MEGA?", Megabyte("\xB5\x80"),
         Megabyte("\xB5\x80").substr(0, (1u << 20) - 2) + "\xC2\xB5\xE2\x82\xAC", Megabyte("\xB5\x80")},
    };
    return answers;
}

// A recorded instrument that sends them, its answers escaped as definitions store them.
void WriteAnswersInstrument(const fs::path& file) {
    std::ofstream out(file, std::ios::binary);
    out << "IDN|Veltmark,PMX,200001/001,1.0\nNAME|pmx\n";
    for (const auto& answer : StoredAnswers()) {
        out << "REPLY|" << answer.query << "|order|0|";
        for (const char c : answer.bytes) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte > 126 || c == '|' || c == '\\') {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", byte);
                out << hex;
            } else {
                out << c;
            }
        }
        out << "\n";
    }
}

void ExpectAnswersStored(StoreConnection& db) {
    const auto rows = db.Query("SELECT label, value_text, value_raw, store_note, value_number FROM lines");
    ASSERT_EQ(rows.size(), StoredAnswers().size());
    for (const auto& answer : StoredAnswers()) {
        SCOPED_TRACE(answer.label);
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const SqlRow& r) { return Text(r[0]) == answer.label; });
        ASSERT_NE(row, rows.end());
        const std::string text = TextOf((*row)[1]).value_or("<null>");
        EXPECT_TRUE(utf8::IsValid(text));
        EXPECT_EQ(text.find('\0'), std::string::npos);
        EXPECT_EQ(text.size(), answer.text.size());
        EXPECT_TRUE(text == answer.text) << "the text as documented";
        EXPECT_TRUE(BlobOf((*row)[2]) == answer.raw) << "the bytes as they came";
        EXPECT_EQ(Text((*row)[3]), "<null>") << "nothing refused";
    }
}

// One table of answers on both kinds of store: written as the run goes, and through the spool.
TEST_P(ResultsStoreTest, AnswersOfEveryKindAreStoredAsDocumentedAndNeverRefused) {
    WriteAnswersInstrument(Path("Answers.ZEP_INST"));
    StartSimulator(Transport::Socket, {}, 120, Path("Answers.ZEP_INST"));
    const RunFiles files = Collect(RunChild(RunCommand("Answers", false, 1), Options(), 120000));
    ASSERT_TRUE(files.jsonRead) << files.run.err;
    EXPECT_EQ(files.run.exitCode, 0) << files.run.err;
    EXPECT_EQ(files.run.err.find("results:"), std::string::npos) << files.run.err;
    // The answers reached the run as sent: the run's JSON file has them as the store's texts (with
    // the NUL as JSON writes it).
    for (const auto& answer : StoredAnswers()) {
        const Json* line = files.Line(answer.label);
        ASSERT_NE(line, nullptr) << answer.label;
        std::string expected = answer.text;
        if (answer.label == "Nul") expected = std::string("ab\0cd", 5);
        EXPECT_TRUE((*line)["value"].Str() == expected) << answer.label;
    }
    ExpectAnswersStored(*Open());

    // The store away: the run waits in the spool, whose flush sends it exactly and is never held up.
    SetReachable(false);
    const ChildResult spooled = RunChild(RunCommand("Answers", false, 1), Options(), 120000);
    EXPECT_EQ(spooled.exitCode, 0) << spooled.err;
    EXPECT_NE(spooled.err.find("spool"), std::string::npos) << spooled.err;
    SetReachable(true);
    if (GetParam() == Backend::Postgres) {
        Open()->Exec("DELETE FROM lines");
        Open()->Exec("DELETE FROM runs");
    }
    const ChildResult flush = Results({"flush", "--results", store_});
    EXPECT_EQ(flush.exitCode, 0) << flush.err;
    EXPECT_NE(flush.out.find("sent 1 run from the spool"), std::string::npos) << flush.out;
    ExpectAnswersStored(*Open());
    EXPECT_EQ(Count(*OpenSqlite(Path("data/zep/spool.sqlite")), "SELECT COUNT(*) FROM lines"), 0);
}

// "A trial run into a scratch file emptied three spooled production runs into that scratch file":
// runs spooled for the production store wait for it, whatever runs into another store meanwhile.
TEST_P(ResultsStoreTest, SpooledRunsGoOnlyToTheStoreTheyWereMeantFor) {
    const std::string production = [&] {
        SetReachable(false);
        return store_;
    }();
    for (int run = 0; run < 3; ++run) {
        const ChildResult spooled = RunChild(RunCommand("Loop", true, 1), Options(), 120000);
        EXPECT_EQ(spooled.exitCode, 0) << spooled.err;
        EXPECT_NE(spooled.err.find("spool"), std::string::npos) << spooled.err;
    }
    // A trial run into a scratch file: it sends nothing of the spool there.
    const std::string scratch = Path("scratch.sqlite");
    store_ = scratch;
    const ChildResult trial = RunChild(RunCommand("Loop", true, 1), Options(), 120000);
    EXPECT_EQ(trial.exitCode, 0) << trial.err;
    EXPECT_EQ(trial.err.find("sent"), std::string::npos) << trial.err;
    EXPECT_EQ(Count(*OpenSqlite(scratch), "SELECT COUNT(*) FROM runs"), 1);

    // The flush lists what waits for which store, and sends nothing into the scratch file.
    ChildResult flush = Results({"flush", "--results", scratch});
    EXPECT_EQ(flush.exitCode, 0) << flush.err;
    const std::string key = StoreKey(ParseStoreLocation(production));
    EXPECT_NE(flush.out.find("holds 3 runs:\n  Runs  Spooled since (UTC)  Store\n     3  "),
              std::string::npos)
        << flush.out;
    EXPECT_NE(flush.out.find("  " + key + "\n"), std::string::npos) << flush.out;
    EXPECT_NE(flush.out.find("nothing to send to " + scratch + ": 3 runs wait for other stores"),
              std::string::npos)
        << flush.out;
    EXPECT_EQ(Count(*OpenSqlite(scratch), "SELECT COUNT(*) FROM runs"), 1);
    flush = Results({"flush", "--list"});
    EXPECT_EQ(flush.exitCode, 0) << flush.err;
    EXPECT_EQ(flush.out.find("sent"), std::string::npos) << flush.out;

    store_ = production;
    SetReachable(true);
    flush = Results({"flush", "--results", production});
    EXPECT_EQ(flush.exitCode, 0) << flush.err;
    EXPECT_NE(flush.out.find("sent 3 runs from the spool"), std::string::npos) << flush.out;
    EXPECT_EQ(Count(*Open(), "SELECT COUNT(*) FROM runs WHERE verdict = 'passed'"), 3);
    EXPECT_EQ(Count(*OpenSqlite(scratch), "SELECT COUNT(*) FROM runs"), 1);
    flush = Results({"flush", "--results", production});
    EXPECT_EQ(flush.out,
              "nothing to send: the spool " + Path("data/zep/spool.sqlite") + " holds no results\n");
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

// The halves of a password that holds every character a URL treats specially: neither may show.
const std::string SecretStart = "Kq7vWz";
const std::string SecretEnd = "Jm4xRt";
const std::string Secret = SecretStart + "?#@:/" + SecretEnd;

// A store location that carries the password, in each form libpq takes.
std::vector<std::pair<std::string, std::string>> PasswordForms(int port) {
    const std::string at = "127.0.0.1:" + std::to_string(port);
    return {
        {"uri", "postgresql://zep:" + Secret + "@" + at + "/zepresults"},
        {"short scheme", "postgres://zep:" + Secret + "@" + at + "/zepresults"},
        {"percent-encoded",
         "postgresql://zep:" + SecretStart + "%3F%23%40%3A%2F" + SecretEnd + "@" + at + "/zepresults"},
        {"query parameter", "postgresql://zep@" + at + "/zepresults?password=" + Secret},
        {"query parameter among others",
         "postgresql://" + at + "/zepresults?user=zep&password=" + Secret + "&sslmode=disable"},
        {"keyword/value", "host=127.0.0.1 port=" + std::to_string(port) + " user=zep password=" + Secret +
                              " dbname=zepresults"},
        {"keyword/value quoted",
         "host=127.0.0.1 user=zep password='" + SecretStart + " \\' " + SecretEnd + "' dbname=zepresults"},
    };
}

std::string ProcessArguments(pid_t pid) {
    std::string line = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    return line;
}

// Nothing ZEP writes holds a password: not its output, not its files, not the command line that ps
// shows while a run goes on. A store location with one is refused at once, with where it belongs.
TEST_P(ServerStoreTest, PasswordIsNeverWrittenOutNorShownInPs) {
    std::string everything;
    // Each form, on the command line and in the settings, for run, serve and results.
    for (const auto& [form, location] : PasswordForms(server_->Port())) {
        SCOPED_TRACE(form);
        const std::vector<std::vector<std::string>> commands = {
            RunCommand("Loop", true, 1),
            {ZEP_CLI_PATH, "results", "runs", "--results", location},
            {ZEP_CLI_PATH, "results", "flush", "--results", location},
            {ZEP_CLI_PATH, "serve", "--simulate", "--socket", Path("serve.sock"), "--results", location}};
        for (auto command : commands) {
            if (command[1] == "run") command[command.size() - 3] = location;
            const ChildResult refused = RunChild(command, Options(), 60000);
            EXPECT_EQ(refused.exitCode, 2) << refused.err;
            EXPECT_NE(refused.err.find("carries a password"), std::string::npos) << refused.err;
            EXPECT_NE(refused.err.find("PGPASSFILE"), std::string::npos) << refused.err;
            EXPECT_NE(refused.err.find("service"), std::string::npos) << refused.err;
            everything += refused.out + refused.err;
        }
        std::ofstream(Path("ZEP_INIT.INI")) << "[TestEnv]\n[Results]\nResultsStore=" << location << "\n";
        const ChildResult fromSettings = RunChild(Command("Loop", true), Options(), 60000);
        EXPECT_EQ(fromSettings.exitCode, 2) << fromSettings.err;
        EXPECT_NE(fromSettings.err.find("carries a password"), std::string::npos) << fromSettings.err;
        everything += fromSettings.out + fromSettings.err;
        WriteSettings("");
    }
    EXPECT_EQ(StoredSchemaVersion(*Open()), 0) << "nothing ran, nothing was stored";

    // The password in the password file: a run goes, and ps shows what the command line says, no
    // password; once with the server up, once with it down (the messages name the store then).
    for (bool up : {true, false}) {
        if (!up) {
            ASSERT_TRUE(server_->Stop());
        }
        ChildProcess run;
        ASSERT_TRUE(run.Start(RunCommand("Loop", true, up ? 60 : 1), Options())) << run.Error();
        if (up) {
            ASSERT_TRUE(WaitForCount("SELECT COUNT(*) FROM lines", 3)) << run.Stderr();
            const std::string arguments = ProcessArguments(run.Pid());
            EXPECT_NE(arguments.find("--results " + store_), std::string::npos) << arguments;
            everything += arguments;
            const ChildResult ps =
                RunChild({"/bin/ps", "-o", "args=", "-p", std::to_string(run.Pid())}, {}, 10000);
            everything += ps.out;
        }
        ASSERT_TRUE(run.Wait(120000));
        EXPECT_EQ(run.ExitCode(), 0) << run.Stderr();
        everything += run.Stdout() + run.Stderr();
        if (!up) {
            EXPECT_NE(run.Stderr().find("zep@127.0.0.1"), std::string::npos) << run.Stderr();
        }
    }
    ASSERT_TRUE(server_->Restart());
    const ChildResult flush = Results({"flush", "--results", store_});
    EXPECT_EQ(flush.exitCode, 0) << flush.err;
    everything += flush.out + flush.err;
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
        if (entry.is_regular_file()) everything += ReadFile(entry.path());
    ASSERT_FALSE(everything.empty());
    for (const std::string& secret : {SecretStart, SecretEnd, std::string(PgServer::Password())})
        EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
}

INSTANTIATE_TEST_SUITE_P(Server, ServerStoreTest, ::testing::Values(Backend::Postgres),
                         [](const auto&) { return "Postgres"; });

} // namespace
} // namespace zep::test
