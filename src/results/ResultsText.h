// The results history for people and programs: a stored run as its report shows it, aligned tables
// of runs, trends and yields, and the CSV and JSON forms. `zep-cli results` prints these; the
// desktop's History window shows the run text.
#pragma once

#include "results/Capability.h"
#include "results/ResultsLabels.h"
#include "results/ResultsQuery.h"

#include <string>
#include <string_view>
#include <vector>

namespace zep {

// How a stored UTC time ("2026-12-13T18:25:52.123Z") is shown.
using TimeText = std::string (*)(std::string_view utc);
// "2026-12-13 18:25:52": the UTC time to the second, as the tables show it.
std::string UtcTimeText(std::string_view utc);

// A number in its shortest exact form with a point ("-20.5", "1e-09"); what the tables and files
// show of measured values.
std::string ExactNumber(double value);
// A statistic to six significant digits ("0.41833").
std::string StatisticNumber(double value);

// The run as its report shows it: the header (run, test, test set, times, station, operator,
// program, verdict, SIMULATED), the instruments with identification and options, the variables at
// the start, then each block with its lines per loop (label, value, unit, verdict, limits, error
// and its detail). Times through time (UTC by default, marked so).
std::string StoredRunText(const StoredRun& run, TimeText time = nullptr);

// One row per run, latest first as given: run id, start, duration, station, operator, test, verdict.
std::string RunsTable(const std::vector<RunSummary>& runs);
// One row per value of one line, oldest first (a simulated run's verdict marked so), then the
// summary (count, minimum, maximum, mean, standard deviation) and per set of limits the values
// had: mean, overall and within-run spread, Pp/Ppk and Cp/Cpk (PPU/PPL and CPU/CPL for a limit
// on one side), each named.
std::string TrendTable(std::string_view label, const std::vector<TrendPoint>& points,
                       const TrendSummary& summary);
// One row per group (by: "day", "station" or "" for all): runs, passed, failed, error, aborted,
// incomplete and the yield in percent.
std::string YieldTable(const std::vector<YieldRow>& rows, std::string_view by);

// {"runs": [...]}: each run's facts without its blocks.
std::string RunsJson(const std::vector<RunSummary>& runs);
// {"runs": [...]}: each run whole, with instruments, variables, blocks and lines.
std::string StoredRunsJson(const std::vector<StoredRun>& runs);
// {"label": ..., "test": ..., "lines": [...], "values": [...], "summary": {...}}; lines are those the
// label names under the filter, each with the options that pick it.
std::string TrendJson(std::string_view label, std::string_view test, const std::vector<TrendLine>& lines,
                      const std::vector<TrendPoint>& points, const TrendSummary& summary);
// The name of a capability figure for the limits it stands on: overall "Pp", "Ppk", "PPU", "PPL";
// within runs "Cp", "Cpk", "CPU", "CPL". which: 0 index, 1 index k, 2 upper, 3 lower.
std::string CapabilityName(bool within, int which);
// {"by": ..., "test": ..., "runs": [...]}: one row per group.
std::string YieldJson(std::string_view by, std::string_view test, const std::vector<YieldRow>& rows);

// One header line, then one row per line execution of each run (a run without lines: one row of
// its own facts), comma-separated with RFC 4180 quoting.
std::string StoredRunsCsv(const std::vector<StoredRun>& runs);

} // namespace zep
