// The queries of the results history, in the SQL both SQLite and PostgreSQL understand. A parameter
// that is compared with '' carries its type (CAST ... AS TEXT), which PostgreSQL cannot guess.
#include "results/ResultsQuery.h"

#include <algorithm>

namespace zep {

namespace {

std::string Text(const SqlValue& value) {
    return TextOf(value).value_or(std::string());
}

int Integer(const SqlValue& value) {
    return static_cast<int>(IntegerOf(value).value_or(0));
}

const char* const RunColumns = "run_id, started, ended, station, operator, test_set, content_hash, test_key, "
                               "test_text, program_version, simulated, stopped, verdict, exit_status";

RunSummary SummaryOf(SqlRow& row) {
    RunSummary run;
    run.RunId = Text(row[0]);
    run.Started = Text(row[1]);
    run.Ended = Text(row[2]);
    run.Station = Text(row[3]);
    run.Operator = Text(row[4]);
    run.TestSet = Text(row[5]);
    run.ContentHash = Text(row[6]);
    run.TestKey = Text(row[7]);
    run.TestText = Text(row[8]);
    run.ProgramVersion = Text(row[9]);
    run.Simulated = Integer(row[10]) != 0;
    run.Stopped = Integer(row[11]) != 0;
    // A run without an end was cut short (a crash, a kill): whatever its last known state said.
    const std::string verdict = Text(row[12]);
    run.Verdict = run.Ended.empty() || verdict.empty() ? "incomplete" : verdict;
    if (auto status = IntegerOf(row[13])) run.ExitStatus = static_cast<int>(*status);
    return run;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Does text follow pattern, where '9' stands for a digit and every other character for itself?
bool Matches(std::string_view text, std::string_view pattern) {
    if (text.size() != pattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (pattern[i] == '9' ? !IsDigit(text[i]) : text[i] != pattern[i]) return false;
    return true;
}

} // namespace

std::optional<std::string> UtcBound(std::string_view text) {
    std::string bound(text);
    if (bound.size() > 10 && bound[10] == ' ') bound[10] = 'T';
    if (!bound.empty() && (bound.back() == 'Z' || bound.back() == 'z')) bound.pop_back();
    // The stored times are "YYYY-MM-DDTHH:MM:SS.mmmZ"; any beginning of that form compares as text.
    static constexpr std::string_view Full = "9999-99-99T99:99:99.999";
    for (const size_t length :
         {size_t{10}, size_t{13}, size_t{16}, size_t{19}, size_t{21}, size_t{22}, size_t{23}})
        if (Matches(bound, Full.substr(0, length))) return bound;
    return std::nullopt;
}

std::vector<RunSummary> ListRuns(StoreConnection& db, const RunFilter& filter) {
    const std::string since = UtcBound(filter.Since).value_or(filter.Since);
    const std::string until = UtcBound(filter.Until).value_or(filter.Until);
    std::string sql =
        std::string("SELECT ") + RunColumns +
        " FROM runs"
        " WHERE (CAST($1 AS TEXT) = '' OR test_key = $1)"
        " AND (CAST($2 AS TEXT) = '' OR station = $2)"
        " AND (CAST($3 AS TEXT) = '' OR started >= $3)"
        " AND (CAST($4 AS TEXT) = '' OR started < $4)"
        " AND (CAST($5 AS INTEGER) = 0 OR ended IS NULL OR verdict IS NULL OR verdict <> 'passed')"
        " ORDER BY started DESC, run_id DESC";
    if (filter.Limit > 0) sql += " LIMIT " + std::to_string(filter.Limit);
    // Row by row into the summaries: no second copy of the rows.
    std::vector<RunSummary> runs;
    if (filter.Limit > 0) runs.reserve(filter.Limit);
    db.QueryRows(sql, {filter.Test, filter.Station, since, until, int64_t{filter.FailedOnly ? 1 : 0}},
                 [&runs](SqlRow& row) { runs.push_back(SummaryOf(row)); });
    return runs;
}

std::optional<std::string> FindRun(StoreConnection& db, const std::string& idOrPrefix, std::string& error) {
    error.clear();
    if (idOrPrefix.empty()) {
        error = "no run id given";
        return std::nullopt;
    }
    std::vector<SqlRow> rows = db.Query("SELECT run_id FROM runs WHERE run_id = $1", {idOrPrefix});
    if (!rows.empty()) return idOrPrefix;
    size_t matches = 0;
    std::vector<std::string> first;
    db.QueryRows(
        "SELECT run_id FROM runs WHERE substr(run_id, 1, length(CAST($1 AS TEXT))) = $1 ORDER BY run_id",
        {idOrPrefix}, [&](SqlRow& row) {
            if (++matches <= 2) first.push_back(Text(row[0]));
        });
    if (matches == 0) {
        error = "no run \"" + idOrPrefix + "\" is stored";
        return std::nullopt;
    }
    if (matches > 1) {
        error = "\"" + idOrPrefix + "\" matches " + std::to_string(matches) + " runs (" + first[0] + ", " +
                first[1] + (matches > 2 ? ", ..." : "") + ")";
        return std::nullopt;
    }
    return first[0];
}

std::optional<StoredRun> LoadRun(StoreConnection& db, const std::string& idOrPrefix, std::string& error) {
    const std::optional<std::string> runId = FindRun(db, idOrPrefix, error);
    if (!runId) return std::nullopt;
    std::vector<SqlRow> rows =
        db.Query(std::string("SELECT ") + RunColumns + " FROM runs WHERE run_id = $1", {*runId});
    if (rows.empty()) {
        error = "no run \"" + idOrPrefix + "\" is stored";
        return std::nullopt;
    }

    StoredRun stored;
    stored.Run = SummaryOf(rows[0]);
    const SqlValue id = stored.Run.RunId;

    for (auto& row :
         db.Query("SELECT seq, block_index, caption, loops_requested, loops_completed, state, verdict,"
                  " seconds, message FROM blocks WHERE run_id = $1 ORDER BY seq",
                  {id})) {
        StoredBlock block;
        block.Sequence = Integer(row[0]);
        block.BlockIndex = Integer(row[1]);
        block.Caption = Text(row[2]);
        block.LoopsRequested = Integer(row[3]);
        block.LoopsCompleted = Integer(row[4]);
        block.State = Text(row[5]);
        block.Verdict = TextOf(row[6]).value_or("incomplete");
        block.Seconds = NumberOf(row[7]).value_or(0.0);
        block.Message = Text(row[8]);
        stored.Blocks.push_back(std::move(block));
    }

    auto blockOf = [&](int sequence) -> StoredBlock& {
        for (auto& block : stored.Blocks)
            if (block.Sequence == sequence) return block;
        // Lines whose block row never arrived (a run cut short between the two) still show.
        StoredBlock block;
        block.Sequence = sequence;
        block.State = "incomplete";
        block.Verdict = "incomplete";
        const auto at = std::find_if(stored.Blocks.begin(), stored.Blocks.end(),
                                     [&](const StoredBlock& b) { return b.Sequence > sequence; });
        return *stored.Blocks.insert(at, std::move(block));
    };
    // Row by row: a run of a million lines is held once, as its lines, not also as rows.
    StoredBlock* block = nullptr;
    db.QueryRows("SELECT block_seq, loop, line_index, label, command, value_number, value_text, unit,"
                 " verdict, limit_expression, limit_low, limit_high, error_text, error_detail,"
                 " milliseconds FROM lines WHERE run_id = $1 ORDER BY block_seq, loop, line_index",
                 {id}, [&](SqlRow& row) {
                     StoredLine line;
                     line.Loop = Integer(row[1]);
                     line.LineIndex = Integer(row[2]);
                     if (auto* text = std::get_if<std::string>(&row[3])) line.Label = std::move(*text);
                     if (auto* text = std::get_if<std::string>(&row[4])) line.Command = std::move(*text);
                     line.ValueNumber = NumberOf(row[5]);
                     line.ValueText = TextOf(row[6]);
                     line.Unit = Text(row[7]);
                     line.Verdict = Text(row[8]);
                     line.LimitExpression = Text(row[9]);
                     line.LimitLow = NumberOf(row[10]);
                     line.LimitHigh = NumberOf(row[11]);
                     line.ErrorText = Text(row[12]);
                     line.ErrorDetail = Text(row[13]);
                     line.Milliseconds = NumberOf(row[14]);
                     const int sequence = Integer(row[0]);
                     if (!block || block->Sequence != sequence) block = &blockOf(sequence);
                     block->Lines.push_back(std::move(line));
                 });

    for (auto& row : db.Query("SELECT need, type, resource, identification, options FROM instruments"
                              " WHERE run_id = $1 ORDER BY need",
                              {id}))
        stored.Instruments.push_back({Text(row[0]), Text(row[1]), Text(row[2]), Text(row[3]), Text(row[4])});

    for (auto& row : db.Query(
             "SELECT scope, name, value FROM variables WHERE run_id = $1"
             " ORDER BY CASE scope WHEN 'set' THEN 0 WHEN 'case' THEN 1 WHEN 'run' THEN 2 ELSE 3 END, name",
             {id}))
        stored.Variables.push_back({Text(row[0]), Text(row[1]), Text(row[2])});
    return stored;
}

std::string TrendSql(size_t latestRuns) {
    // The filter on a line and its run, for the values and for the choice of the latest runs.
    const auto where = [](const std::string& lines, const std::string& runs) {
        return " WHERE " + lines + ".label = $1 AND " + lines + ".value_number IS NOT NULL" +
               " AND (CAST($2 AS TEXT) = '' OR " + runs + ".test_key = $2)" +
               " AND (CAST($3 AS INTEGER) = 0 OR " + lines + ".unit = $4)" +
               " AND (CAST($5 AS INTEGER) = 0 OR " + lines + ".line_index = $6)" +
               " AND (CAST($7 AS TEXT) = '' OR " + runs + ".station = $7)" +
               " AND (CAST($8 AS TEXT) = '' OR " + runs + ".started >= $8)" +
               " AND (CAST($9 AS TEXT) = '' OR " + runs + ".started < $9)" +
               " AND (CAST($10 AS INTEGER) = 1 OR " + runs + ".simulated = 0)";
    };
    // One query over the label's index; the latest runs are chosen by the database, newest first
    // until it has them, and come back oldest first like the rest.
    std::string sql = "SELECT runs.run_id, runs.started, runs.station, lines.loop, lines.value_number,"
                      " lines.limit_low, lines.limit_high, lines.verdict, runs.simulated"
                      " FROM lines JOIN runs ON runs.run_id = lines.run_id" +
                      where("lines", "runs");
    // Grouped from the label's lines, not one look-up per run: a planner that takes the label's
    // index for such a look-up reads every value once per run.
    if (latestRuns > 0)
        sql += " AND runs.run_id IN (SELECT valued.run_id FROM lines valued JOIN runs latest"
               " ON latest.run_id = valued.run_id" +
               where("valued", "latest") +
               " GROUP BY valued.run_id, latest.started ORDER BY latest.started DESC, valued.run_id DESC "
               "LIMIT " +
               std::to_string(latestRuns) + ")";
    return sql + " ORDER BY runs.started, runs.run_id, lines.block_seq, lines.loop, lines.line_index";
}

std::vector<SqlValue> TrendParameters(const TrendFilter& filter) {
    return {filter.Label,
            filter.Test,
            int64_t{filter.Unit ? 1 : 0},
            filter.Unit.value_or(""),
            int64_t{filter.Line ? 1 : 0},
            int64_t{filter.Line.value_or(0)},
            filter.Station,
            UtcBound(filter.Since).value_or(filter.Since),
            UtcBound(filter.Until).value_or(filter.Until),
            int64_t{filter.IncludeSimulated ? 1 : 0}};
}

std::vector<TrendPoint> Trend(StoreConnection& db, const TrendFilter& filter, size_t latestRuns) {
    const std::string sql = TrendSql(latestRuns);
    const std::vector<SqlValue> parameters = TrendParameters(filter);
    // The rows are turned into points as they are read, without further lookups.
    std::vector<TrendPoint> points;
    db.QueryRows(sql, parameters, [&points](SqlRow& row) {
        TrendPoint point;
        if (auto* text = std::get_if<std::string>(&row[0])) point.RunId = std::move(*text);
        if (auto* text = std::get_if<std::string>(&row[1])) point.Started = std::move(*text);
        if (auto* text = std::get_if<std::string>(&row[2])) point.Station = std::move(*text);
        point.Loop = Integer(row[3]);
        point.Value = NumberOf(row[4]).value_or(0.0);
        point.LimitLow = NumberOf(row[5]);
        point.LimitHigh = NumberOf(row[6]);
        if (auto* text = std::get_if<std::string>(&row[7])) point.Verdict = std::move(*text);
        point.Simulated = Integer(row[8]) != 0;
        points.push_back(std::move(point));
    });
    return points;
}

std::vector<YieldRow> Yield(StoreConnection& db, const std::string& test, const std::string& by) {
    // The day is the UTC day of the start, the first ten characters of its time.
    const std::string group = by == "day" ? "substr(started, 1, 10)" : by == "station" ? "station" : "'all'";
    const std::string sql = "SELECT " + group +
                            ", COUNT(*),"
                            " SUM(CASE WHEN ended IS NOT NULL AND verdict = 'passed' THEN 1 ELSE 0 END),"
                            " SUM(CASE WHEN ended IS NOT NULL AND verdict = 'failed' THEN 1 ELSE 0 END),"
                            " SUM(CASE WHEN ended IS NOT NULL AND verdict = 'error' THEN 1 ELSE 0 END),"
                            " SUM(CASE WHEN ended IS NOT NULL AND verdict = 'aborted' THEN 1 ELSE 0 END),"
                            " SUM(CASE WHEN ended IS NULL OR verdict IS NULL THEN 1 ELSE 0 END)"
                            " FROM runs WHERE (CAST($1 AS TEXT) = '' OR test_key = $1)" +
                            (by == "day" || by == "station" ? " GROUP BY 1 ORDER BY 1" : "");
    std::vector<YieldRow> rows;
    for (const auto& row : db.Query(sql, {test})) {
        YieldRow out;
        out.Runs = static_cast<size_t>(IntegerOf(row[1]).value_or(0));
        if (out.Runs == 0) continue; // one group over no runs at all
        out.Group = Text(row[0]);
        out.Passed = static_cast<size_t>(IntegerOf(row[2]).value_or(0));
        out.Failed = static_cast<size_t>(IntegerOf(row[3]).value_or(0));
        out.Error = static_cast<size_t>(IntegerOf(row[4]).value_or(0));
        out.Aborted = static_cast<size_t>(IntegerOf(row[5]).value_or(0));
        out.Incomplete = static_cast<size_t>(IntegerOf(row[6]).value_or(0));
        if (const size_t judged = out.Passed + out.Failed + out.Error; judged > 0)
            out.Yield = static_cast<double>(out.Passed) / static_cast<double>(judged);
        rows.push_back(std::move(out));
    }
    return rows;
}

} // namespace zep
