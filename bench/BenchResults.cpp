// What keeping results costs a run: the block of 1,000 queries of bench_visasocket run through
// BlockRun::Go against zep-instsim as one recorded run, with every line stored in a SQLite file and
// on a PostgreSQL server this program starts, against the same run with the store off, in pairs
// (the "ratio" counter, the median of the pairs; goal: at most 1.05). And the trend of one label over 100,000
// stored runs through the results library against the same SQL query alone (goal: under 10): zep-cli results
// trend as a whole process, printing every value. Over the same store, trend --limit 200 and runs
// (all of them) in the library against their SQL alone, stepped through (goal: under 2), and both
// as processes with the largest resident size they had. Pin with taskset (this program) and
// ZEP_BENCH_SERVER_CPU (the simulator and the PostgreSQL server it starts: they stand for an instrument and a
// server elsewhere).
#include "BlockBench.h"
#include "ChildProcess.h"
#include "InstsimProcess.h"
#include "PgServer.h"
#include "RatioReporter.h"

#include "results/ResultsQuery.h"
#include "results/ResultsSchema.h"
#include "results/ResultsText.h"
#include "results/RunRecorder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace zep;

std::string socketResource;
std::string postgresUrl;
fs::path folder;

constexpr int BlockLines = 1000;

enum class Store { Sqlite, Postgres };

// One run of the block as Session::Run reports it to its observer (none: the store is off); its
// time in seconds, or a negative one when the block did not pass. Adds to drainSeconds how long
// the run's end waited for the writer.
double RunBlockOnce(bench::BlockBench& bench, RunRecorder* recorder, double& drainSeconds) {
    const auto begin = std::chrono::steady_clock::now();
    bench.report.Clear();
    RunRecord record;
    record.Started = std::chrono::system_clock::now();
    if (recorder) {
        RunStart start;
        start.TestKey = "Bench";
        start.Started = record.Started;
        recorder->RunStarted(start);
    }
    bench.run->Observe(recorder, 0);
    record.Blocks.push_back(bench.run->Go(0));
    bench.run->Observe(nullptr, 0);
    if (recorder) recorder->BlockEnded(0, record.Blocks.back());
    record.Ended = std::chrono::system_clock::now();
    record.Result = RunVerdict(record);
    // Waits until every row is written.
    const auto drainBegin = std::chrono::steady_clock::now();
    if (recorder) recorder->RunEnded(record);
    drainSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - drainBegin).count();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    return bench.lines.Blocks[0].State == BlockRunState::Done && record.Result == Verdict::Passed
               ? took.count()
               : -1;
}

// Each iteration runs the block twice, recorded and with the store off, in turns which goes first;
// the iteration's time is the recorded run's. A shared machine drifts over seconds, not within
// one pair, so the median of the pairs' ratios is what recording costs.
void RecordedAgainstOff(benchmark::State& state, Store store) {
    if (store == Store::Postgres && postgresUrl.empty()) {
        state.SkipWithError("no PostgreSQL server");
        return;
    }
    bench::BlockBench bench;
    const int16_t generator = bench.AddInstrument("Gen", socketResource);
    for (int i = 0; i < BlockLines; ++i)
        bench.AddLine(generator, "*IDN?", "Identification", true);
    bench.Build();

    RecorderOptions recorderOptions;
    recorderOptions.Location = store == Store::Sqlite ? StoreLocation{StoreLocation::Kind::Sqlite,
                                                                      (folder / "bench.sqlite").string()}
                                                      : ParseStoreLocation(postgresUrl);
    recorderOptions.SpoolPath = (folder / "spool.sqlite").string();
    recorderOptions.Message = [&state](const std::string& text) { state.SkipWithError(text.c_str()); };
    RunRecorder recorder(recorderOptions);
    // The first runs open the session and the store; they are not timed.
    double drainSeconds = 0;
    RunBlockOnce(bench, nullptr, drainSeconds);
    RunBlockOnce(bench, &recorder, drainSeconds);
    drainSeconds = 0;

    std::vector<double> ratios;
    double offSeconds = 0;
    for (auto _ : state) {
        const bool offFirst = ratios.size() % 2 == 0;
        const double first = RunBlockOnce(bench, offFirst ? nullptr : &recorder, drainSeconds);
        const double second = RunBlockOnce(bench, offFirst ? &recorder : nullptr, drainSeconds);
        const double off = offFirst ? first : second;
        const double recorded = offFirst ? second : first;
        if (off < 0 || recorded < 0) {
            state.SkipWithError("the block did not pass");
            break;
        }
        state.SetIterationTime(recorded);
        offSeconds += off;
        ratios.push_back(recorded / off);
    }
    if (ratios.empty()) return;
    std::sort(ratios.begin(), ratios.end());
    state.counters["off_ms"] = 1000 * offSeconds / static_cast<double>(ratios.size());
    state.counters["ratio"] = ratios[ratios.size() / 2];
    state.counters["drain_ms"] = 1000 * drainSeconds / static_cast<double>(ratios.size());
}

void BM_QueryBlock_Sqlite(benchmark::State& state) {
    RecordedAgainstOff(state, Store::Sqlite);
}
void BM_QueryBlock_Postgres(benchmark::State& state) {
    RecordedAgainstOff(state, Store::Postgres);
}
BENCHMARK(BM_QueryBlock_Sqlite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_QueryBlock_Postgres)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// A store of 100,000 runs of one test, three lines each: a level with its limits, a deviation, a text.
constexpr int TrendRuns = 100000;
std::string trendStore;

void FillTrendStore() {
    trendStore = (folder / "trend.sqlite").string();
    auto db = OpenSqlite(trendStore);
    PrepareSchema(*db);
    std::vector<StoreRow> rows;
    rows.reserve(4 * TrendRuns);
    for (int r = 0; r < TrendRuns; ++r) {
        const std::string id = "run" + std::to_string(1000000 + r);
        char started[32];
        std::snprintf(started, sizeof started, "2026-%02d-%02dT%02d:%02d:%02d.000Z", 1 + r / 9000 % 12,
                      1 + r / 300 % 28, r / 60 % 24, r % 60, r % 59);
        rows.push_back(
            {StoreRow::Table::Run,
             {id, std::string(started), std::string(started), std::string("bench") + std::to_string(r % 4),
              std::string("op"), std::string("/srv/Line.ZEP_SET"), std::string(64, '0'),
              std::string("GeneratorLevel"), std::string("Generator level"), std::string("0.1.0"), int64_t{0},
              int64_t{0}, std::string("passed"), int64_t{0}}});
        const double level = -10.0 + 0.01 * ((r * 7919) % 97 - 48);
        const auto line = [&](int index, const char* label, SqlValue number, std::string text, SqlValue low,
                              SqlValue high) {
            rows.push_back({StoreRow::Table::Line,
                            {id, int64_t{0}, int64_t{1}, int64_t{index}, std::string(label),
                             std::string(":READ?"), number, text, std::string("dBm"), std::string("passed"),
                             SqlValue{}, low, high, std::string("(OK)"), std::string(""), 1.5}});
        };
        line(0, "Sensor level", level, std::to_string(level), -10.5, -9.5);
        line(1, "Deviation", level + 10, std::to_string(level + 10), SqlValue{}, SqlValue{});
        line(2, "Identity", SqlValue{}, "ZEP,SIM,1,1", SqlValue{}, SqlValue{});
    }
    db->BeginWrite();
    WriteRows(*db, rows);
    db->Commit();
}

// The query Trend runs, alone.
// The trend of the bench's one value line, every test, the stored runs' answers real.
TrendFilter SensorLevel() {
    TrendFilter filter;
    filter.Label = "Sensor level";
    return filter;
}

void BM_Trend_SqlAlone(benchmark::State& state) {
    auto db = OpenSqlite(trendStore);
    for (auto _ : state) {
        const auto rows = db->Query(TrendSql(0), TrendParameters(SensorLevel()));
        if (rows.size() != static_cast<size_t>(TrendRuns))
            state.SkipWithError("the query found the wrong rows");
    }
}

// zep-cli results trend as a user runs it: the process, the query, the statistics and every value printed.
void BM_Trend_Command(benchmark::State& state) {
    for (auto _ : state) {
        const auto result = zep::test::RunChild(
            {ZEP_CLI_PATH, "results", "trend", "Sensor level", "--results", trendStore}, {}, 120000);
        if (result.exitCode != 0 || result.out.size() < static_cast<size_t>(TrendRuns) * 10) {
            state.SkipWithError(("zep-cli results trend failed: " + result.err).c_str());
            break;
        }
    }
}
BENCHMARK(BM_Trend_SqlAlone)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Trend_Command)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The rows of a statement stepped through and dropped: what the database alone costs.
size_t StepAlone(StoreConnection& db, const std::string& sql, const std::vector<SqlValue>& params) {
    size_t rows = 0;
    db.QueryRows(sql, params, [&rows](SqlRow&) { ++rows; });
    return rows;
}

// trend LABEL --limit 200 in the library (query, statistics, table) against its SQL alone.

void BM_TrendLatest_SqlAlone(benchmark::State& state) {
    auto db = OpenSqlite(trendStore);
    for (auto _ : state)
        if (StepAlone(*db, TrendSql(200), TrendParameters(SensorLevel())) != 200)
            state.SkipWithError("the query found the wrong rows");
}

void BM_TrendLatest_Library(benchmark::State& state) {
    auto db = OpenSqlite(trendStore);
    for (auto _ : state) {
        const auto points = Trend(*db, SensorLevel(), 200);
        const std::string text = TrendTable("Sensor level", points, Summarize(points));
        if (points.size() != 200) state.SkipWithError("the trend has the wrong values");
        benchmark::DoNotOptimize(text.data());
    }
}

// runs (all 100,000, latest first) in the library (query, table) against its SQL alone.
void BM_Runs_SqlAlone(benchmark::State& state) {
    auto db = OpenSqlite(trendStore);
    for (auto _ : state)
        if (StepAlone(
                *db,
                "SELECT run_id, started, ended, station, operator, test_set, content_hash, test_key,"
                " test_text, program_version, simulated, stopped, verdict, exit_status FROM runs"
                " WHERE (CAST($1 AS TEXT) = '' OR test_key = $1) AND (CAST($2 AS TEXT) = '' OR station = $2)"
                " AND (CAST($3 AS TEXT) = '' OR started >= $3) AND (CAST($4 AS TEXT) = '' OR started < $4)"
                " AND (CAST($5 AS INTEGER) = 0 OR ended IS NULL OR verdict IS NULL OR verdict <> 'passed')"
                " ORDER BY started DESC, run_id DESC",
                {std::string(), std::string(), std::string(), std::string(), int64_t{0}}) != TrendRuns)
            state.SkipWithError("the query found the wrong rows");
}

void BM_Runs_Library(benchmark::State& state) {
    auto db = OpenSqlite(trendStore);
    for (auto _ : state) {
        const auto runs = ListRuns(*db, {});
        const std::string text = RunsTable(runs);
        if (runs.size() != static_cast<size_t>(TrendRuns)) state.SkipWithError("the list has the wrong runs");
        benchmark::DoNotOptimize(text.data());
    }
}

// The whole trend in the library, against the query alone (stepped, nothing kept).
void BM_Trend_Library(benchmark::State& state) {
    auto db = OpenSqlite(trendStore);
    for (auto _ : state) {
        const auto points = Trend(*db, SensorLevel());
        const std::string text = TrendTable("Sensor level", points, Summarize(points));
        benchmark::DoNotOptimize(text.data());
    }
}

// zep-cli results runs and trend as processes, with the largest resident size a child had.
void CommandWithMemory(benchmark::State& state, const std::vector<std::string>& arguments) {
    std::vector<std::string> timed = {"/usr/bin/time", "-f", "max_rss_kb %M"};
    timed.insert(timed.end(), arguments.begin(), arguments.end());
    double largest = 0;
    for (auto _ : state) {
        const auto result = zep::test::RunChild(timed, {}, 120000);
        const size_t at = result.err.rfind("max_rss_kb ");
        if (result.exitCode != 0 || at == std::string::npos) {
            state.SkipWithError(("zep-cli failed: " + result.err).c_str());
            break;
        }
        largest = std::max(largest, std::atof(result.err.c_str() + at + 11) / 1024.0);
    }
    state.counters["max_rss_mb"] = largest;
}
void BM_Runs_Command(benchmark::State& state) {
    CommandWithMemory(state, {ZEP_CLI_PATH, "results", "runs", "--results", trendStore});
}
void BM_TrendLatest_Command(benchmark::State& state) {
    CommandWithMemory(
        state, {ZEP_CLI_PATH, "results", "trend", "Sensor level", "--limit", "200", "--results", trendStore});
}
BENCHMARK(BM_TrendLatest_SqlAlone)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TrendLatest_Library)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Trend_Library)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Runs_SqlAlone)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Runs_Library)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TrendLatest_Command)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Runs_Command)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int serverCpu = zep::bench::ServerCpu();
    folder = fs::temp_directory_path() / ("zep_bench_results_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    zep::test::InstsimProcess simulator;
    if (!simulator.Start(ZEP_INSTSIM_PATH, {"--no-vxi11"}, 900, serverCpu)) {
        std::cerr << "bench_results: " << simulator.Error() << '\n';
        return 2;
    }
    socketResource = simulator.ResourceOfClass("SOCKET");
    FillTrendStore();
    zep::test::PgServer server;
    // The server of a line of stations runs on a machine of its own: here it goes with the
    // simulator, the instrument.
    // ZEP_BENCH_STORE_CPU and ZEP_BENCH_STORE_NICE place it elsewhere, to see what the placement costs.
    const char* storeCpu = std::getenv("ZEP_BENCH_STORE_CPU");
    const char* storeNice = std::getenv("ZEP_BENCH_STORE_NICE");
    server.SetPlacement(storeCpu ? std::atoi(storeCpu) : serverCpu, storeNice ? std::atoi(storeNice) : 0);
    if (server.Start())
        postgresUrl = server.Url();
    else
        std::cerr << "bench_results: no PostgreSQL server (" << server.Error() << ")\n";

    // The recorded block's cost is the "ratio" counter of its benchmark (goal: at most 1.05).
    const auto name = [](const char* bench) { return std::string(bench) + "/min_time:2.000/real_time"; };
    zep::bench::RatioReporter reporter(
        {{name("BM_Trend_Command"), name("BM_Trend_SqlAlone"), "(goal: under 10)"},
         {name("BM_TrendLatest_Library"), name("BM_TrendLatest_SqlAlone"), "(goal: under 2)"},
         {name("BM_Trend_Library"), name("BM_Trend_SqlAlone"), ""},
         {name("BM_Runs_Library"), name("BM_Runs_SqlAlone"), "(goal: under 2)"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    fs::remove_all(folder);
    return 0;
}
