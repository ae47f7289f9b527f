// Reading the results store: the runs with filters, one run whole, the trend of one result label
// across runs with its statistics and process capability, the yield. `zep-cli results` and the
// desktop's History window both read through these.
#pragma once

#include "results/StoreConnection.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zep {

struct RunFilter {
    std::string Test;        // test key; empty: every test
    std::string Station;     // empty: every station
    std::string Since;       // UTC time text or date ("2026-12-01"); empty: no bound
    std::string Until;       // exclusive; empty: no bound
    bool FailedOnly = false; // runs whose verdict is not passed (incomplete ones included)
    size_t Limit = 0;        // 0: all
};

struct RunSummary {
    std::string RunId;
    std::string Started; // UTC, "2026-12-13T18:25:52.123Z"
    std::string Ended;   // empty while incomplete
    std::string Station;
    std::string Operator;
    std::string TestSet;
    std::string ContentHash;
    std::string TestKey;
    std::string TestText;
    std::string ProgramVersion;
    bool Simulated = false;
    bool Stopped = false;
    std::string Verdict; // passed, failed, error, aborted, not run; "incomplete" without an end
    std::optional<int> ExitStatus;
};

struct StoredLine {
    int Loop = 1;
    int LineIndex = 0;
    std::string Label;
    std::string Command;
    std::optional<double> ValueNumber;
    std::optional<std::string> ValueText;
    std::string Unit;
    std::string Verdict;
    std::string LimitExpression;
    std::optional<double> LimitLow, LimitHigh;
    std::string ErrorText;
    std::string ErrorDetail;
    std::optional<double> Milliseconds;
};

struct StoredBlock {
    int Sequence = 0;
    int BlockIndex = 0;
    std::string Caption;
    int LoopsRequested = 0;
    int LoopsCompleted = 0;
    std::string State; // done, aborted, not run; "incomplete" while it had no end
    std::string Verdict;
    double Seconds = 0;
    std::string Message;
    std::vector<StoredLine> Lines; // by loop, then line index
};

struct StoredInstrument {
    std::string Need, Type, Resource, Identification, Options;
};

struct StoredVariable {
    std::string Scope, Name, Value;
};

struct StoredRun {
    RunSummary Run;
    std::vector<StoredBlock> Blocks;
    std::vector<StoredInstrument> Instruments;
    std::vector<StoredVariable> Variables;
};

// A time bound as the stored times compare: a UTC date or time "YYYY-MM-DD[THH[:MM[:SS[.mmm]]]]" (a
// blank for the T and a closing Z allowed); nothing when the text is not of that form.
std::optional<std::string> UtcBound(std::string_view text);

// Latest first.
std::vector<RunSummary> ListRuns(StoreConnection& db, const RunFilter& filter);
// The id of the run named by its id or an unambiguous beginning of it; nothing, with error set
// ("no run ..." or "... matches N runs"), otherwise.
std::optional<std::string> FindRun(StoreConnection& db, const std::string& idOrPrefix, std::string& error);
// A run by its id or an unambiguous beginning of it; nothing, with error set ("no run ..." or
// "... matches N runs"), otherwise.
std::optional<StoredRun> LoadRun(StoreConnection& db, const std::string& idOrPrefix, std::string& error);

struct TrendPoint {
    std::string RunId;
    std::string Started;
    std::string Station;
    int Loop = 1;
    double Value = 0;
    std::optional<double> LimitLow, LimitHigh;
    std::string Verdict;
};

struct TrendSummary {
    size_t Count = 0;
    double Minimum = 0, Maximum = 0, Mean = 0, StdDev = 0; // sample standard deviation
    std::optional<double> LimitLow, LimitHigh;             // the limits of the latest value
    std::optional<double> Cp, Cpk;                         // where the limit has two sides and StdDev > 0
};

// The measured values of lines labelled LABEL (oldest first), of one test or all; with latestRuns,
// those of the latest that many runs with a value of the label (chosen in SQL).
std::vector<TrendPoint> Trend(StoreConnection& db, const std::string& label, const std::string& test,
                              size_t latestRuns = 0);
TrendSummary Summarize(const std::vector<TrendPoint>& points);

struct YieldRow {
    std::string Group; // the day ("2026-12-13"), the station, or "all"
    size_t Runs = 0, Passed = 0, Failed = 0, Error = 0, Aborted = 0, Incomplete = 0;
    // Passed over the runs that ended passed, failed or error; none when there are none.
    std::optional<double> Yield;
};

// by: "" (one row), "day" or "station".
std::vector<YieldRow> Yield(StoreConnection& db, const std::string& test, const std::string& by);

} // namespace zep
