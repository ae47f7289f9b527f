// zep-cli results: the runs in the results store, one run whole, the trend of a result label, the
// yield, the export of runs, and the spool sent on to the store. Every location in a message is
// shown with its password masked.
#include "cli/CliArgs.h"
#include "cli/CliCommands.h"
#include "cli/CliTestSet.h"
#include "cli/TerminalHost.h"
#include "results/Capability.h"
#include "results/ResultsLabels.h"
#include "results/ResultsQuery.h"
#include "results/ResultsSchema.h"
#include "results/ResultsText.h"
#include "results/Spool.h"
#include "results/StoreLocation.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace zep::cli {

namespace {

struct Action {
    std::string_view Name;
    size_t Positionals; // after the action's name; 0 with Many: one or more
    bool Many;
    std::vector<std::string> Options; // those it takes besides --results and --settings
};

const std::vector<Action>& Actions() {
    static const std::vector<Action> actions = {
        {"runs", 0, false, {"json", "test", "station", "since", "until", "failed", "limit"}},
        {"show", 1, false, {"json"}},
        {"trend",
         1,
         false,
         {"json", "test", "limit", "unit", "line", "station", "since", "until", "include-simulated"}},
        {"yield", 0, false, {"json", "test", "by"}},
        {"export", 0, true, {"json", "csv"}},
        {"flush", 0, false, {"list", "unrecorded"}},
    };
    return actions;
}

int Usage(const std::string& error) {
    if (!error.empty()) {
        PrintError(error);
        return ExitUsage;
    }
    PrintError(UsageLine("results"));
    return ExitUsage;
}

// The store the command reads as given: --results, else the setting ResultsStore; empty: the default file.
std::string GivenStore(const CliArgs& parsed) {
    if (auto option = parsed.Value("results")) return *option;
    return ReadCliSettings(parsed.Value("settings")).ResultsStore;
}

// An open store whose schema this program reads, or the exit status: 1 when nothing is stored there,
// 2 when it cannot be opened or is newer than this program.
struct Opened {
    std::unique_ptr<StoreConnection> Db;
    int Status = ExitOk;
};

Opened OpenForReading(const StoreLocation& location) {
    const std::string where = Describe(location);
    std::error_code ignored;
    // Reading never makes a store: a missing file only means that nothing was stored yet.
    if (location.Type == StoreLocation::Kind::Sqlite &&
        !std::filesystem::exists(StoreFilePath(location.Target), ignored)) {
        PrintError("no results are stored in " + where);
        return {nullptr, ExitFailed};
    }
    try {
        auto db = OpenStore(location, false);
        const int version = StoredSchemaVersion(*db);
        if (version == 0) {
            PrintError("no results are stored in " + where);
            return {nullptr, ExitFailed};
        }
        // Newer: refused with the reason. Older: upgraded in place, as every writer would.
        if (version != ResultsSchemaVersion) PrepareSchema(*db);
        return {std::move(db), ExitOk};
    } catch (const StoreError& error) {
        PrintError("cannot read the results store " + where + ": " + MaskPassword(error.what()));
        return {nullptr, ExitUsage};
    }
}

bool ReadCount(const std::string& option, const std::string& text, size_t& count) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (ec == std::errc() && end == text.data() + text.size() && count > 0) return true;
    PrintError("--" + option + " \"" + text + "\" is not a count (a whole number from 1)");
    return false;
}

bool ReadBound(const CliArgs& parsed, const std::string& option, std::string& bound) {
    const auto text = parsed.Value(option);
    if (!text) return true;
    if (auto utc = UtcBound(*text)) {
        bound = *utc;
        return true;
    }
    PrintError("--" + option + " \"" + *text +
               "\" is not a UTC date or time (2026-12-13, 2026-12-13T18:30 or 2026-12-13T18:30:00Z)");
    return false;
}

// Nothing found: said on standard error; with --json the empty document still goes to standard output.
int NothingFound(const CliArgs& parsed, const std::string& message, const std::string& emptyJson) {
    PrintError(message);
    if (parsed.Flag("json")) WriteOut(emptyJson);
    return ExitFailed;
}

int ListRunsCommand(const CliArgs& parsed, const StoreLocation& location) {
    RunFilter filter;
    filter.Test = parsed.Value("test").value_or("");
    filter.Station = parsed.Value("station").value_or("");
    filter.FailedOnly = parsed.Flag("failed");
    if (!ReadBound(parsed, "since", filter.Since) || !ReadBound(parsed, "until", filter.Until))
        return ExitUsage;
    if (auto limit = parsed.Value("limit"); limit && !ReadCount("limit", *limit, filter.Limit))
        return ExitUsage;
    Opened store = OpenForReading(location);
    if (!store.Db) {
        if (parsed.Flag("json") && store.Status == ExitFailed) WriteOut(RunsJson({}));
        return store.Status;
    }
    const std::vector<RunSummary> runs = ListRuns(*store.Db, filter);
    if (runs.empty())
        return NothingFound(parsed, "no stored run matches in " + Describe(location), RunsJson({}));
    WriteOut(parsed.Flag("json") ? RunsJson(runs) : RunsTable(runs));
    return ExitOk;
}

int ShowCommand(const CliArgs& parsed, const StoreLocation& location) {
    Opened store = OpenForReading(location);
    if (!store.Db) return store.Status;
    std::string error;
    std::optional<StoredRun> run = LoadRun(*store.Db, parsed.Positionals()[1], error);
    if (!run) {
        PrintError(error + " in " + Describe(location));
        return ExitFailed;
    }
    WriteOut(parsed.Flag("json") ? StoredRunsJson({*run}) : StoredRunText(*run));
    return ExitOk;
}

std::string LineText(const TrendLine& line) {
    return "test " + line.Test + (line.Block.empty() ? "" : ", block " + line.Block) + ", line " +
           std::to_string(line.LineIndex) + ", unit " + (line.Unit.empty() ? "none" : line.Unit) + ", " +
           std::to_string(line.Values) + (line.Values == 1 ? " value" : " values") +
           (line.SimulatedValues ? " (" + std::to_string(line.SimulatedValues) + " simulated)" : "");
}

int TrendCommand(const CliArgs& parsed, const StoreLocation& location) {
    TrendFilter filter;
    filter.Label = parsed.Positionals()[1];
    filter.Test = parsed.Value("test").value_or("");
    filter.Unit = parsed.Value("unit");
    filter.Station = parsed.Value("station").value_or("");
    filter.IncludeSimulated = parsed.Flag("include-simulated");
    if (!ReadBound(parsed, "since", filter.Since) || !ReadBound(parsed, "until", filter.Until))
        return ExitUsage;
    if (auto text = parsed.Value("line")) {
        int index = -1;
        const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), index);
        if (ec != std::errc() || end != text->data() + text->size() || index < 0) {
            PrintError("--line \"" + *text + "\" is not a line index (a whole number from 0)");
            return ExitUsage;
        }
        filter.Line = index;
    }
    size_t limit = 0;
    if (auto text = parsed.Value("limit"); text && !ReadCount("limit", *text, limit)) return ExitUsage;
    const std::string& label = filter.Label;
    const std::string empty = TrendJson(label, filter.Test, {}, {}, {});
    Opened store = OpenForReading(location);
    if (!store.Db) {
        if (parsed.Flag("json") && store.Status == ExitFailed) WriteOut(empty);
        return store.Status;
    }
    const std::vector<TrendLine> all = TrendLines(*store.Db, filter);
    std::vector<TrendLine> lines;
    size_t simulatedOnly = 0;
    for (const auto& line : all) {
        if (filter.IncludeSimulated || line.Values > line.SimulatedValues)
            lines.push_back(line);
        else
            simulatedOnly += line.Values;
    }
    const std::string where =
        (filter.Test.empty() ? "" : " in test " + filter.Test) + " is stored in " + Describe(location);
    if (lines.empty() && simulatedOnly)
        return NothingFound(parsed,
                            "no measured value of \"" + label + "\"" + where + ": its " +
                                std::to_string(simulatedOnly) +
                                (simulatedOnly == 1 ? " value is" : " values are") +
                                " of runs with simulated answers (--include-simulated takes them)",
                            empty);
    if (lines.empty()) return NothingFound(parsed, "no value of \"" + label + "\"" + where, empty);
    // One label on several lines (another unit, block or test) is several results: never one trend.
    if (lines.size() > 1) {
        std::string message = "\"" + label + "\" names " + std::to_string(lines.size()) +
                              " lines, which are different results; pick one with its options:";
        for (const auto& line : lines)
            message += "\n  " + PickingOptions(line, lines) + "    (" + LineText(line) + ")";
        PrintError(message);
        if (parsed.Flag("json")) WriteOut(TrendJson(label, filter.Test, lines, {}, {}));
        return ExitFailed;
    }
    filter.Test = lines.front().Test;
    filter.Line = lines.front().LineIndex;
    filter.Unit = lines.front().Unit;
    const std::vector<TrendPoint> points = Trend(*store.Db, filter, limit);
    const size_t simulatedLeft = filter.IncludeSimulated ? 0 : lines.front().SimulatedValues;
    if (simulatedLeft)
        PrintError("note: " + std::to_string(simulatedLeft) + (simulatedLeft == 1 ? " value" : " values") +
                   " of runs with simulated answers left out (--include-simulated takes them)");
    const TrendSummary summary = Summarize(points);
    WriteOut(parsed.Flag("json") ? TrendJson(label, parsed.Value("test").value_or(""), lines, points, summary)
                                 : TrendTable(label, points, summary));
    return ExitOk;
}

int YieldCommand(const CliArgs& parsed, const StoreLocation& location) {
    const std::string by = parsed.Value("by").value_or("");
    if (!by.empty() && by != "day" && by != "station") {
        PrintError("--by \"" + by + "\" is not day or station");
        return ExitUsage;
    }
    const std::string test = parsed.Value("test").value_or("");
    const std::string empty = YieldJson(by, test, {});
    Opened store = OpenForReading(location);
    if (!store.Db) {
        if (parsed.Flag("json") && store.Status == ExitFailed) WriteOut(empty);
        return store.Status;
    }
    const std::vector<YieldRow> rows = Yield(*store.Db, test, by);
    if (rows.empty())
        return NothingFound(parsed,
                            std::string("no run") + (test.empty() ? "" : " of test " + test) +
                                " is stored in " + Describe(location),
                            empty);
    WriteOut(parsed.Flag("json") ? YieldJson(by, test, rows) : YieldTable(rows, by));
    return ExitOk;
}

int ExportCommand(const CliArgs& parsed, const StoreLocation& location) {
    if (parsed.Flag("csv") == parsed.Flag("json")) {
        PrintError("export writes one form: give --csv or --json");
        return ExitUsage;
    }
    Opened store = OpenForReading(location);
    if (!store.Db) return store.Status;
    std::vector<std::string> runIds;
    bool missing = false;
    for (size_t i = 1; i < parsed.Positionals().size(); ++i) {
        std::string error;
        if (auto runId = FindRun(*store.Db, parsed.Positionals()[i], error))
            runIds.push_back(std::move(*runId));
        else {
            PrintError(error + " in " + Describe(location));
            missing = true;
        }
    }
    // All or nothing: a script must not take a part for the whole.
    if (missing) return ExitFailed;
    // One run at a time, written before the next is read: memory holds the largest run, not all.
    // The pieces are cut from the document of each run alone, so the whole reads as one document.
    const bool csv = parsed.Flag("csv");
    static constexpr std::string_view JsonHead = "{\"runs\": [\n  ", JsonTail = "\n]}\n";
    for (size_t i = 0; i < runIds.size(); ++i) {
        std::string error;
        std::optional<StoredRun> run = LoadRun(*store.Db, runIds[i], error);
        if (!run) {
            PrintError(error + " in " + Describe(location));
            return ExitFailed;
        }
        std::vector<StoredRun> one;
        one.push_back(std::move(*run));
        std::string text = csv ? StoredRunsCsv(one) : StoredRunsJson(one);
        one.clear();
        if (csv) {
            if (i > 0) text.erase(0, text.find('\n') + 1); // the header once
        } else {
            text = std::string(i == 0 ? JsonHead : std::string_view(",\n  ")) +
                   text.substr(JsonHead.size(), text.size() - JsonHead.size() - JsonTail.size()) +
                   (i + 1 == runIds.size() ? std::string(JsonTail) : std::string());
        }
        WriteOut(text);
    }
    return ExitOk;
}

// "5 runs", "1 run".
std::string Runs(size_t count) {
    return std::to_string(count) + (count == 1 ? " run" : " runs");
}

// What waits in the spool for which store, as flush prints it before it sends anything.
std::string SpoolTable(const std::string& spoolPath, const std::vector<SpooledStore>& waiting) {
    size_t total = 0;
    for (const auto& store : waiting)
        total += store.Runs.size();
    std::string out = "The spool " + spoolPath + " holds " + Runs(total) + ":\n";
    out += "  Runs  Spooled since (UTC)  Store\n";
    for (const auto& store : waiting) {
        std::string count = std::to_string(store.Runs.size());
        count.insert(0, count.size() < 6 ? 6 - count.size() : 0, ' ');
        std::string since = store.Since.empty() ? "-" : store.Since.substr(0, 19);
        if (since.size() > 10 && since[10] == 'T') since[10] = ' ';
        since.resize(std::max<size_t>(since.size(), 19), ' ');
        out += count + "  " + since + "  " +
               (store.Store.empty() ? "(not noted: spooled by an older ZEP; flush --unrecorded sends them)"
                                    : MaskPassword(store.Store)) +
               "\n";
    }
    return out;
}

int FlushCommand(const StoreLocation& location, bool listOnly, bool unrecorded) {
    const std::string spoolPath = DefaultSpoolPath();
    const std::string where = Describe(location);
    std::error_code ignored;
    if (!std::filesystem::exists(StoreFilePath(spoolPath), ignored)) {
        WriteOut("nothing to send: there is no spool " + spoolPath + "\n");
        return ExitOk;
    }
    std::unique_ptr<StoreConnection> spool;
    std::vector<SpooledStore> waiting;
    try {
        spool = OpenSqlite(spoolPath);
        if (StoredSchemaVersion(*spool) == 0) {
            WriteOut("nothing to send: the spool " + spoolPath + " holds no results\n");
            return ExitOk;
        }
        PrepareSpool(*spool);
        waiting = SpooledRuns(*spool);
    } catch (const StoreError& error) {
        PrintError("cannot read the spool " + spoolPath + ": " + MaskPassword(error.what()));
        return ExitUsage;
    }
    if (waiting.empty()) {
        WriteOut("nothing to send: the spool " + spoolPath + " holds no results\n");
        return ExitOk;
    }
    WriteOut(SpoolTable(spoolPath, waiting));
    if (listOnly) return ExitOk;
    if (location.Type == StoreLocation::Kind::Off) {
        PrintError("the results store is off (--results or the setting ResultsStore): the spool " +
                   spoolPath + " has nowhere to go");
        return ExitUsage;
    }
    if (location.Type == StoreLocation::Kind::Sqlite &&
        std::filesystem::weakly_canonical(StoreFilePath(location.Target), ignored) ==
            std::filesystem::weakly_canonical(StoreFilePath(spoolPath), ignored)) {
        PrintError("the results store " + where + " is the spool itself: name another with --results");
        return ExitUsage;
    }
    const std::string key = StoreKey(location);
    size_t forThis = 0, forOthers = 0;
    for (const auto& store : waiting)
        (store.Store == StoreText(key) || (unrecorded && store.Store.empty()) ? forThis : forOthers) +=
            store.Runs.size();
    if (forThis == 0) {
        WriteOut("nothing to send to " + where + ": " + Runs(forOthers) +
                 " wait for other stores; name each with --results to send them there\n");
        return ExitOk;
    }
    std::unique_ptr<StoreConnection> store;
    try {
        store = OpenStore(location, true);
        PrepareSchema(*store);
    } catch (const StoreError& error) {
        PrintError("cannot reach the results store " + where + ": " + MaskPassword(error.what()) +
                   "; the spool " + spoolPath + " keeps its results");
        return ExitUsage;
    }
    SpoolFlush flush;
    try {
        flush = FlushSpool(*spool, *store, key, unrecorded);
    } catch (const StoreError& error) {
        PrintError("sending the spool " + spoolPath + " to " + where +
                   " failed: " + MaskPassword(error.what()) + "; the runs not sent stay in the spool");
        return ExitUsage;
    }
    WriteOut("sent " + Runs(flush.Sent) + " from the spool " + spoolPath + " to " + where + "\n");
    if (forOthers > 0)
        WriteOut(Runs(forOthers) + " wait for other stores; name each with --results to send them there\n");
    for (const auto& failed : flush.Failed)
        PrintError("a run stays in the spool, " + where + " refused it: " + MaskPassword(failed));
    return flush.Failed.empty() ? ExitOk : ExitUsage;
}

} // namespace

int RunResults(const Args& args) {
    CliArgs parsed;
    if (auto error = parsed.Parse(
            args, {"results", "settings", "test", "station", "since", "until", "limit", "by", "unit", "line"},
            {"json", "csv", "failed", "include-simulated", "list", "unrecorded"});
        !error.empty() || parsed.Positionals().empty())
        return Usage(error);
    const std::string name = parsed.Positionals()[0];
    const auto action =
        std::find_if(Actions().begin(), Actions().end(), [&](const Action& a) { return a.Name == name; });
    if (action == Actions().end())
        return Usage("unknown results sub-command \"" + name +
                     "\" (runs, show, trend, yield, export or flush)");
    const size_t given = parsed.Positionals().size() - 1;
    if (action->Many ? given == 0 : given != action->Positionals) return Usage({});
    // An option the action does not take is a mistake, not something to ignore.
    for (const std::string option : {"test", "station", "since", "until", "limit", "by", "unit", "line",
                                     "json", "csv", "failed", "include-simulated", "list", "unrecorded"}) {
        const bool present = option == "json" || option == "csv" || option == "failed" ||
                                     option == "include-simulated" || option == "list" ||
                                     option == "unrecorded"
                                 ? parsed.Flag(option)
                                 : parsed.Value(option).has_value();
        if (present &&
            std::find(action->Options.begin(), action->Options.end(), option) == action->Options.end())
            return Usage("results " + name + " takes no --" + option);
    }

    // A password is refused before anything is read or written.
    const std::string storeText = GivenStore(parsed);
    if (const std::string refusal = PasswordRefusal(storeText); !refusal.empty()) {
        PrintError(refusal);
        return ExitUsage;
    }
    const StoreLocation location = ParseStoreLocation(storeText);
    if (name == "flush") return FlushCommand(location, parsed.Flag("list"), parsed.Flag("unrecorded"));
    if (location.Type == StoreLocation::Kind::Off) {
        PrintError("the results store is off (--results or the setting ResultsStore): name one with "
                   "--results STORE");
        return ExitUsage;
    }
    try {
        if (name == "runs") return ListRunsCommand(parsed, location);
        if (name == "show") return ShowCommand(parsed, location);
        if (name == "trend") return TrendCommand(parsed, location);
        if (name == "yield") return YieldCommand(parsed, location);
        return ExportCommand(parsed, location);
    } catch (const StoreError& error) {
        PrintError("reading the results store " + Describe(location) +
                   " failed: " + MaskPassword(error.what()));
        return ExitUsage;
    }
}

} // namespace zep::cli
