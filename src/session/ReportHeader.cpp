// The stored report's header from the session's model, settings and instruments.
#include "session/ReportHeader.h"

#include "common/LocalTime.h"
#include "common/StationNames.h"
#include "common/TextFile.h"
#include "session/InstrumentsPanel.h"
#include "session/Session.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace zep {

namespace {

// Days since 1970-01-01 of a calendar date (proleptic Gregorian).
long long DaysFromCivil(long long year, unsigned month, unsigned day) {
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const auto yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The time in UTC with its zone, and the local time beside it with its offset:
// "2026-03-04 04:06:07 UTC (local time 2026-03-04 05:06:07 +01:00)".
std::string DateTime(std::chrono::system_clock::time_point when) {
    const std::string utc = UtcText(when);
    const std::tm local = LocalTime(when);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    const long long localSeconds =
        DaysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                      static_cast<unsigned>(local.tm_mday)) *
            86400 +
        local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
    const long long utcSeconds = std::chrono::floor<std::chrono::seconds>(when).time_since_epoch().count();
    const long long offset = (localSeconds - utcSeconds) / 60; // minutes east of UTC
    char zone[48];
    std::snprintf(zone, sizeof zone, "%c%02lld:%02lld", offset < 0 ? '-' : '+', std::llabs(offset) / 60,
                  std::llabs(offset) % 60);
    return utc.substr(0, 10) + " " + utc.substr(11, 8) + " UTC (local time " + text + " " + zone + ")";
}

std::string OrUnknown(std::string text) {
    return text.empty() ? std::string("unknown") : text;
}

} // namespace

StationFacts CurrentStation(const Settings& settings) {
    return {std::chrono::system_clock::now(),
            OrUnknown(settings.Station.empty() ? HostName() : settings.Station),
            OrUnknown(settings.Operator.empty() ? LoginName() : settings.Operator)};
}

std::vector<ReportHeaderLine> ReportHeader(Session& session, const StationFacts& facts) {
    const TestModel& model = session.Model();
    std::vector<ReportHeaderLine> lines;
    lines.push_back({"Date", DateTime(facts.When)});
    // The last run's identity, as its JSON, JUnit and the results store name it.
    if (!session.LastRun().RunId.empty()) lines.push_back({"Run", session.LastRun().RunId});
    lines.push_back({"Station", facts.Station});
    lines.push_back({"Operator", facts.Operator});

    std::string testSet = "none";
    if (!model.TestSetFileName.empty()) {
        std::error_code error;
        const std::filesystem::path path = JoinPath(model.TestDirectory, model.TestSetFileName);
        const std::filesystem::path absolute = std::filesystem::absolute(path, error);
        testSet = (error ? path : absolute.lexically_normal()).string();
    }
    lines.push_back({"Test set", testSet});
    std::string test = model.SelectedTestKey.empty() ? std::string("none") : model.SelectedTestKey;
    if (!model.SelectedTestText.empty()) test += " (" + model.SelectedTestText + ")";
    lines.push_back({"Test", test});

    // As the parameter grid shows them (the formatted value carries its unit).
    for (const auto& row : VarTableRows(model, session.GetSettings().Report.Format))
        lines.push_back({"Variable " + row.Name, row.Value});

    const CaseRun& state = session.CaseState();
    for (size_t n = 0; n < model.Instruments.size() && n < state.Needs.size(); ++n) {
        const InstrumentNeed& need = model.Instruments[n];
        if (need.Name == "---" || !state.Needs[n].Used) continue;
        const AvailableInstrument* entry = AssignedEntry(state.Needs[n], session.AvailableInstruments());
        std::string text;
        if (!entry) {
            text = "not found (" + need.Type + ")";
        } else {
            // Entries that no scan found stand in for the need in simulation: no resource.
            text = "resource " + (entry->InterfaceKind == 1 ? entry->Resource : std::string("simulated")) +
                   "; identification " + entry->Identification + "; options " +
                   (entry->Options.empty() ? std::string("none") : entry->Options);
        }
        lines.push_back({"Instrument " + need.Name, text});
    }

    if (session.SimulatedAnswers())
        lines.push_back({"SIMULATED", "the answers were simulated, not measured", true});
    return lines;
}

} // namespace zep
