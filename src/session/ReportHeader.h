// The header a stored report begins with, so a file found months later still says when, where and
// by whom it was measured, on which test and instruments, and whether the answers were real.
#pragma once

#include "report/ReportStore.h"
#include "settings/Settings.h"

#include <chrono>
#include <string>
#include <vector>

namespace zep {

class Session;

// When and where a report is stored.
struct StationFacts {
    std::chrono::system_clock::time_point When{};
    std::string Station;
    std::string Operator;
};

// Now, and the station and operator a run is kept under: the settings' Station and Operator, where
// empty this computer's host name and the user's login name ("unknown" for what the system does
// not tell). The report header, the run's files and the results store all name these.
StationFacts CurrentStation(const Settings& settings = Settings{});

// Date and time (UTC with its zone, the local time beside it), the last run's identity, station,
// operator, test set, test, one line per
// variable of the parameter grid with its value, one per used instrument with its resource,
// identification and options, and a "SIMULATED" line when a run since the report was cleared
// had simulated answers.
std::vector<ReportHeaderLine> ReportHeader(Session& session, const StationFacts& facts);

} // namespace zep
