// A small results history for the query and zep-cli results tests, written straight into a store:
// six runs over two days and two stations, of two tests; passed, failed, error, aborted and one
// incomplete; blocks of two loops; a run with instruments and variables.
#pragma once

#include "results/StoreConnection.h"

#include <string>

namespace zep::test {

// Test T1 unless said; latest first: R6 R5 R4 R3 R2 R1.
inline const std::string R1 =
    "20261212T080000Z-benchA-000000000001"; // benchA, passed, instruments, variables
inline const std::string R2 = "20261212T090000Z-benchB-000000000002"; // benchB, failed, two blocks
inline const std::string R3 = "20261213T070000Z-benchA-000000000003"; // benchA, error (VISA ERROR in loop 1)
inline const std::string R4 = "20261213T100000Z-benchB-000000000004"; // benchB, incomplete (never ended)
inline const std::string R5 = "20261213T110000Z-benchA-000000000005"; // benchA, test T2, passed, simulated
inline const std::string R6 = "20261213T120000Z-benchB-000000000006"; // benchB, aborted (stopped)

// Creates the schema and writes the table in one transaction.
void WriteHistory(StoreConnection& db);

} // namespace zep::test
