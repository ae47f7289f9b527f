// A run's results as files for other programs: one JSON document, and a JUnit XML file with one
// test case per block. Both read only the run record, and are always valid UTF-8.
#pragma once

#include "sequencer/RunRecord.h"

#include <string>

namespace zep {

std::string RunJson(const RunRecord& run);
std::string RunJUnit(const RunRecord& run);

} // namespace zep
