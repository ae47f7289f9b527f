// The result labels a test has stored with numeric values: what the History window offers for a
// trend.
#pragma once

#include "results/StoreConnection.h"

#include <string>
#include <vector>

namespace zep {

// The labels of the lines of test (every test when empty) that stored at least one number, in the
// order the lines stand in the test case. Throws StoreError.
std::vector<std::string> TrendLabels(StoreConnection& db, const std::string& test);

} // namespace zep
