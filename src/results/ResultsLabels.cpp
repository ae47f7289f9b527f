#include "results/ResultsLabels.h"

#include <algorithm>

namespace zep {

std::vector<TrendLine> TrendLines(StoreConnection& db, const TrendFilter& filter) {
    const std::string since = UtcBound(filter.Since).value_or(filter.Since);
    const std::string until = UtcBound(filter.Until).value_or(filter.Until);
    // The block row of a run cut short may be missing: its lines still count, the caption comes
    // from the other runs.
    const std::vector<SqlRow> rows = db.Query(
        "SELECT runs.test_key, MAX(blocks.caption), lines.line_index, lines.label, lines.unit, COUNT(*),"
        " SUM(CASE WHEN runs.simulated <> 0 THEN 1 ELSE 0 END)"
        " FROM lines JOIN runs ON runs.run_id = lines.run_id"
        " LEFT JOIN blocks ON blocks.run_id = lines.run_id AND blocks.seq = lines.block_seq"
        " WHERE lines.label <> '' AND lines.value_number IS NOT NULL"
        " AND (CAST($1 AS TEXT) = '' OR lines.label = $1)"
        " AND (CAST($2 AS TEXT) = '' OR runs.test_key = $2)"
        " AND (CAST($3 AS INTEGER) = 0 OR lines.unit = $4)"
        " AND (CAST($5 AS INTEGER) = 0 OR lines.line_index = $6)"
        " AND (CAST($7 AS TEXT) = '' OR runs.station = $7)"
        " AND (CAST($8 AS TEXT) = '' OR runs.started >= $8)"
        " AND (CAST($9 AS TEXT) = '' OR runs.started < $9)"
        " GROUP BY runs.test_key, lines.line_index, lines.label, lines.unit"
        " ORDER BY runs.test_key, lines.line_index, lines.label, lines.unit",
        {filter.Label, filter.Test, int64_t{filter.Unit ? 1 : 0}, filter.Unit.value_or(""),
         int64_t{filter.Line ? 1 : 0}, int64_t{filter.Line.value_or(0)}, filter.Station, since, until});
    std::vector<TrendLine> lines;
    lines.reserve(rows.size());
    for (const auto& row : rows) {
        TrendLine line;
        line.Test = TextOf(row[0]).value_or("");
        line.Block = TextOf(row[1]).value_or("");
        line.LineIndex = static_cast<int>(IntegerOf(row[2]).value_or(0));
        line.Label = TextOf(row[3]).value_or("");
        line.Unit = TextOf(row[4]).value_or("");
        line.Values = static_cast<size_t>(IntegerOf(row[5]).value_or(0));
        line.SimulatedValues = static_cast<size_t>(IntegerOf(row[6]).value_or(0));
        lines.push_back(std::move(line));
    }
    return lines;
}

namespace {

std::string Quoted(const std::string& text) {
    const bool plain = !text.empty() && text.find_first_of(" \t\"'\\$`") == std::string::npos;
    if (plain) return text;
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

std::string PickingOptions(const TrendLine& line, const std::vector<TrendLine>& among) {
    const std::string test = "--test " + Quoted(line.Test);
    const std::string unit = "--unit " + Quoted(line.Unit);
    const std::string index = "--line " + std::to_string(line.LineIndex);
    struct Choice {
        bool Test, Unit, Line;
        std::string Text;
    };
    const Choice choices[] = {
        {false, true, false, unit},
        {true, false, false, test},
        {true, true, false, test + " " + unit},
        {true, false, true, test + " " + index},
    };
    for (const auto& choice : choices) {
        const auto matching = std::count_if(among.begin(), among.end(), [&](const TrendLine& other) {
            return (!choice.Test || other.Test == line.Test) && (!choice.Unit || other.Unit == line.Unit) &&
                   (!choice.Line || other.LineIndex == line.LineIndex);
        });
        if (matching == 1) return choice.Text;
    }
    return test + " " + index + " " + unit;
}

} // namespace zep
