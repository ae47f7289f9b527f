// The header a stored report begins with, so a file found months later still says when, where and
// by whom it was measured, on which test and instruments, and whether the answers were real.
#pragma once

#include "report/ReportStore.h"

#include <chrono>
#include <string>
#include <vector>

namespace zep {

class Session;

// When and where a report is stored.
struct StationFacts {
    std::chrono::system_clock::time_point When{};
    std::string Station;  // the host name
    std::string Operator; // the login name
};

// Now, this computer's host name and the user's login name ("unknown" for what the system does
// not tell).
StationFacts CurrentStation();

// Date and time (local, "YYYY-MM-DD HH:MM:SS"), station, operator, test set, test, one line per
// variable of the parameter grid with its value, one per used instrument with its resource,
// identification and options, and a "SIMULATED" line when a run since the report was cleared
// had simulated answers.
std::vector<ReportHeaderLine> ReportHeader(Session& session, const StationFacts& facts);

} // namespace zep
