#include "results/ResultsLabels.h"

namespace zep {

std::vector<std::string> TrendLabels(StoreConnection& db, const std::string& test) {
    // Lines without a label cannot be asked for by name, and a label that never held a number has
    // nothing to plot.
    std::string sql = "SELECT lines.label FROM lines JOIN runs ON runs.run_id = lines.run_id"
                      " WHERE lines.label <> '' AND lines.value_number IS NOT NULL";
    std::vector<SqlValue> params;
    if (!test.empty()) {
        sql += " AND runs.test_key = $1";
        params.emplace_back(test);
    }
    sql += " GROUP BY lines.label ORDER BY MIN(lines.line_index), lines.label";
    std::vector<std::string> labels;
    for (const auto& row : db.Query(sql, params))
        if (!row.empty())
            if (auto label = TextOf(row[0])) labels.push_back(std::move(*label));
    return labels;
}

} // namespace zep
