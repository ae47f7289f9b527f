// The lines that stored numbers, each known by its test, line, label and unit: what a trend
// follows, what the History window offers, and what `zep-cli results trend` names when one label
// stands on several lines.
#pragma once

#include "results/ResultsQuery.h"

#include <string>
#include <vector>

namespace zep {

struct TrendLine {
    std::string Test;
    std::string Block; // the caption of the block the line stands in; empty where no block row came
    int LineIndex = 0; // in the test case
    std::string Label;
    std::string Unit;
    size_t Values = 0;          // the numbers stored under the filter, simulated runs' included
    size_t SimulatedValues = 0; // of those, the numbers of runs with simulated answers
};

// The lines with numbers under the filter (its IncludeSimulated aside: the counts tell), in the
// order of test and of the lines in the test case. Lines without a label cannot be asked for by
// name and are left out. Throws StoreError.
std::vector<TrendLine> TrendLines(StoreConnection& db, const TrendFilter& filter);

// The options of `zep-cli results trend` that pick this line among those given, shortest first
// ("--unit dBc", "--test T1 --line 12").
std::string PickingOptions(const TrendLine& line, const std::vector<TrendLine>& among);

} // namespace zep
