// Reading the results store: the runs with filters, one run whole, the values of one line across
// runs (its statistics are in Capability.h), the yield. `zep-cli results` and the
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
    bool Simulated = false; // the run's answers were simulated, not measured
};

// Which stored values a trend takes. A result is known by its test, its line (the index in the
// test case, which also names the block) and the line's label and unit: one label may stand on
// several lines (a reading in dBm and a computed value in dBc), which are never one trend.
struct TrendFilter {
    std::string Label;               // empty: every label (for the lines a test offers)
    std::string Test;                // empty: every test
    std::optional<std::string> Unit; // nothing: every unit ("" is the lines without one)
    std::optional<int> Line;         // the line's index in the test case
    std::string Station;             // empty: every station
    std::string Since, Until;        // UTC bounds on the run's start as UtcBound takes them; Until exclusive
    bool IncludeSimulated = false;   // runs whose answers were simulated count too
};

// The numbers stored under the filter (oldest first, run by run); lines without a number, such
// as errors, are left out. With latestRuns, those of the latest that many runs with such a number
// (chosen in SQL).
std::vector<TrendPoint> Trend(StoreConnection& db, const TrendFilter& filter, size_t latestRuns = 0);
// The statement Trend runs and its parameters, for measuring the database alone.
std::string TrendSql(size_t latestRuns);
std::vector<SqlValue> TrendParameters(const TrendFilter& filter);

struct YieldRow {
    std::string Group; // the day ("2026-12-13"), the station, or "all"
    size_t Runs = 0, Passed = 0, Failed = 0, Error = 0, Aborted = 0, Incomplete = 0;
    // Passed over the runs that ended passed, failed or error; none when there are none.
    std::optional<double> Yield;
};

// by: "" (one row), "day" or "station".
std::vector<YieldRow> Yield(StoreConnection& db, const std::string& test, const std::string& by);

} // namespace zep
